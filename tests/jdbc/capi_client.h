// capi_client.h - a client of program 300273 version 1 (the Java-side call interface of
// jdbc_agent) on the project's RPC client runtime, for the system tests: the 40 methods as
// typed calls, with a string form and scramble of its own (so the agent's code is checked
// against an independent writing of the wire form), and the broker road that finds the
// agent (BrokerConnect for a jdbc_agent section, then 300273 on the port it returns).
//
// Every call waits at most the client's time-out. A call whose RPC fails answers the
// failure value of its method and leaves the status in LastStatus() (0 success; 11 garbage
// arguments; 12 system error; 16 for the program's own status 10).
#pragma once
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace vtr {
namespace capi_test {

using Text = std::optional<std::string>;

// The scramble of orb_XdrString, written out here on its own.
std::string Scramble(const std::string& plain);
std::string Unscramble(const std::string& scrambled);

struct Param {
  Text value;
  int32_t sqlType = 12;
  int32_t scale = 0;
  int32_t isOutput = 0;
};

struct Desc {
  Text label, catalogName, schemaName, tableName, columnName, typeName;
  int16_t sqlType = 0;
  int32_t precision = 0;
  int16_t scale = 0;
  int32_t displaySize = 0;
  int16_t reserved1 = 0;
  int32_t reserved2 = 0;
  int16_t nullable = 0, updatable = 0;
  int32_t autoIncrement = 0, caseSensitive = 0, searchable = 0, currency = 0, isSigned = 0;
};

class CapiClient {
 public:
  CapiClient() = default;
  ~CapiClient();
  CapiClient(const CapiClient&) = delete;
  CapiClient& operator=(const CapiClient&) = delete;

  // Opens a TCP client of 300273 version `version` at host:port. false when it cannot.
  bool Open(const std::string& host, uint16_t port, uint32_t version = 1, int timeoutMs = 60000);
  void Close();
  bool IsOpen() const { return cl_ != nullptr; }
  int32_t LastStatus() const { return status_; }
  std::string LastError() const;

  // 1..7
  uint32_t DriverConnect(const Text& text);
  void ConnClose(uint32_t conn);
  uint32_t CreateStatement(uint32_t conn);
  Text NativeSql(uint32_t conn, const Text& sql);
  void Transact(uint32_t conn, bool commit);
  void SetOpt(uint32_t conn, int32_t option, int32_t value);
  int32_t GetOpt(uint32_t conn, int32_t option);
  // 8..19
  int32_t Execimm(uint32_t stmt, const Text& sql);
  int32_t Prepare(uint32_t stmt, const Text& sql);
  int32_t Execute(uint32_t stmt, const std::vector<std::optional<Param>>& params);
  int32_t Fetch(uint32_t stmt);
  std::vector<Text> FetchPar(uint32_t stmt);
  void StmtClose(uint32_t stmt);
  std::vector<Text> GetColNames(uint32_t stmt);
  std::vector<std::optional<Desc>> GetColDesc(uint32_t stmt);
  int32_t GetInteger(uint32_t stmt, int32_t option);
  int32_t SetInteger(uint32_t stmt, int32_t option, int32_t value);
  int32_t Cancel(uint32_t stmt);
  int32_t Rowcount(uint32_t stmt);
  // 20..21
  Text InfoString(uint32_t conn, int32_t type);
  int32_t InfoInteger(uint32_t conn, int32_t type);
  // 22..32
  int32_t Tables(uint32_t stmt, const Text& cat, const Text& schema, const Text& table,
                 const std::vector<Text>& types);
  int32_t TablePrivileges(uint32_t stmt, const Text& cat, const Text& schema, const Text& table);
  int32_t Procedures(uint32_t stmt, const Text& cat, const Text& schema, const Text& proc);
  int32_t ProcedureColumns(uint32_t stmt, const Text& cat, const Text& schema, const Text& proc,
                           const Text& column);
  int32_t Columns(uint32_t stmt, const Text& cat, const Text& schema, const Text& table,
                  const Text& column);
  int32_t ColumnPrivileges(uint32_t stmt, const Text& cat, const Text& schema, const Text& table,
                           const Text& column);
  int32_t TypeInfo(uint32_t stmt, int32_t type);
  int32_t SpecialColumns(uint32_t stmt, int32_t idType, const Text& cat, const Text& schema,
                         const Text& table, int32_t scope, bool nullable);
  int32_t PrimaryKeys(uint32_t stmt, const Text& cat, const Text& schema, const Text& table);
  int32_t CrossReference(uint32_t stmt, const Text& pkCat, const Text& pkSchema,
                         const Text& pkTable, const Text& fkCat, const Text& fkSchema,
                         const Text& fkTable);
  int32_t IndexInfo(uint32_t stmt, const Text& cat, const Text& schema, const Text& table,
                    bool unique, bool approximate);
  // 33..40
  Text GetErrors(uint32_t conn, uint32_t stmt);
  void SetCursorName(uint32_t stmt, const Text& name);
  Text GetCursorName(uint32_t stmt);
  int32_t MoreResults(uint32_t stmt);
  Text GetData(uint32_t stmt, int32_t column, int32_t length);
  int32_t ExtendedFetch(uint32_t stmt, int32_t type, int32_t row);
  int32_t SetPos(uint32_t stmt, int32_t row, int32_t option, int32_t lock);
  int32_t AddUpdate(uint32_t stmt, int32_t row, int32_t option, int32_t lock,
                    const std::vector<std::optional<Param>>& params);

  // Every message of a connection (and statement), in order.
  std::vector<std::string> AllErrors(uint32_t conn, uint32_t stmt);

  // A raw call: the procedure with no arguments and no results expected (status only).
  int32_t CallEmpty(uint32_t proc);

  struct Arg;  // one argument of a call (capi_client.cpp)
  struct Res;  // the result of a call

 private:
  bool Call(uint32_t proc, std::vector<Arg>& args, Res* res);

  void* cl_ = nullptr;
  int32_t status_ = 0;
  int timeoutMs_ = 60000;
};

// The broker road: a connect request for `domain` to the broker at 127.0.0.1 (UDP port
// `brokerUdpPort`), whose connection lives as long as this object (the broker ends the
// connection, and stops an agent without connections, when its client goes away).
class BrokerRoad {
 public:
  BrokerRoad();
  ~BrokerRoad();
  BrokerRoad(const BrokerRoad&) = delete;
  BrokerRoad& operator=(const BrokerRoad&) = delete;
  // The agent's TCP port, or 0 with *why set.
  uint16_t Connect(uint16_t brokerUdpPort, const std::string& domain, std::string* why);
  // Releases the connection at the broker (true when it answered 0).
  bool Release();

 private:
  struct State;
  State* state_;
};

}  // namespace capi_test
}  // namespace vtr
