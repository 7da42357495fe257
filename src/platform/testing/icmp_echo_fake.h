// icmp_echo_fake.h - a scripted IcmpEcho for tests of the layers above it (class
// FakeIcmpEcho).
//
// Each Echo records the request (destination and a copy of its data) and asks the
// responder what comes back: nothing, or one reply {from, data, ttl}. The reply data is put
// at the very end of the caller's buffer, so that a reader going past the reported size
// leaves the buffer (and trips the address sanitizer). The responder runs on the caller's
// thread without any lock of the fake held, so it may block (a latch of a test).
#pragma once
#include <cstdint>
#include <functional>
#include <optional>
#include <vector>

#include "platform/icmp_echo.h"
#include "util/mutex.h"

namespace vtr {

struct FakeEchoReply {
  uint32_t from = 0;  // network byte order
  std::vector<uint8_t> data;
  int ttl = 64;
};

struct FakeEchoCall {
  uint32_t destination = 0;
  std::vector<uint8_t> data;
  int ttl = 0;
  int64_t timeoutMs = 0;
};

class FakeIcmpEcho : public IcmpEcho {
 public:
  using Responder = std::function<std::optional<FakeEchoReply>(const FakeEchoCall& call)>;

  // Without a responder every destination answers with the data it was sent.
  explicit FakeIcmpEcho(Responder responder = nullptr) : responder_(std::move(responder)) {}

  int Echo(const IcmpEchoRequest& request, uint8_t* buffer, size_t bufferSize,
           std::vector<IcmpEchoReply>* replies) override;
  IcmpSocketKind Kind() const override { return IcmpSocketKind::kRaw; }

  void SetResponder(Responder responder);
  std::vector<FakeEchoCall> Calls() const;

 private:
  mutable Mutex mutex_;
  Responder responder_ VTR_GUARDED_BY(mutex_);
  std::vector<FakeEchoCall> calls_ VTR_GUARDED_BY(mutex_);
};

}  // namespace vtr
