// catalog_wire.h - the record each catalog slot's argument travels in (CatalogWire).
//
// A catalog procedure (30 to 40) carries the cursor's agent-side handle and the one
// argument of its driver slot (a catalog record of driver/ops.h, or DDTypeInfo's SQL type):
// {handle, argument}, and answers an Int32Result. CatalogWire<Arg> names, for a slot whose
// argument is of type Arg, that record, its XDR routine, its member of the agent's argument
// area and the record's field that holds the argument; the remote driver's catalog entries
// and the agent's catalog procedures are each one template over it.
#pragma once
#include "wire/agent_records.h"
#include "wire/xdr_records.h"

namespace vtr {

template <typename Record, auto Xdr, auto Member, auto Field>
struct CatalogWireOf {
  using Type = Record;                      // {Handle handle; Arg argument}
  static constexpr auto kXdr = Xdr;         // its XDR routine
  static constexpr auto kMember = Member;   // its member of AgentArgs
  static constexpr auto kArgument = Field;  // the field that holds the slot's argument
};

template <typename Arg>
struct CatalogWire;
template <>
struct CatalogWire<CatalogArgs3*>
    : CatalogWireOf<Catalog3Args, xdr_Catalog3Args, &AgentArgs::catalog3, &Catalog3Args::args> {};
template <>
struct CatalogWire<CatalogArgs4*>
    : CatalogWireOf<Catalog4Args, xdr_Catalog4Args, &AgentArgs::catalog4, &Catalog4Args::args> {};
template <>
struct CatalogWire<CatalogArgs6*>
    : CatalogWireOf<Catalog6Args, xdr_Catalog6Args, &AgentArgs::catalog6, &Catalog6Args::args> {};
template <>
struct CatalogWire<SpecialColumnsArgs*>
    : CatalogWireOf<SpecialColumnsArgsPtr, xdr_SpecialColumnsArgsPtr, &AgentArgs::specialColumns,
                    &SpecialColumnsArgsPtr::args> {};
template <>
struct CatalogWire<StatisticsArgs*>
    : CatalogWireOf<StatisticsArgsPtr, xdr_StatisticsArgsPtr, &AgentArgs::statistics,
                    &StatisticsArgsPtr::args> {};
template <>
struct CatalogWire<int16_t>
    : CatalogWireOf<TypeInfoArgs, xdr_TypeInfoArgs, &AgentArgs::typeInfo, &TypeInfoArgs::sqlType> {
};

// The argument type of a catalog slot: Arg of &DriverOps::DDColumns ..., whose type is
// ErrorCode (*DriverOps::*)(CursorHandle, Arg).
template <typename Slot>
struct CatalogSlotArg;
template <typename Arg>
struct CatalogSlotArg<ErrorCode (*DriverOps::*)(CursorHandle, Arg)> {
  using Type = Arg;
};
// The wire description of catalog slot Slot.
template <auto Slot>
using CatalogWireOfSlot = CatalogWire<typename CatalogSlotArg<decltype(Slot)>::Type>;

}  // namespace vtr
