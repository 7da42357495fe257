// icmp_echo_fake.cpp - the scripted IcmpEcho of tests (see icmp_echo_fake.h).
#include "platform/testing/icmp_echo_fake.h"

#include <cstring>

#include "util/mutex.h"

namespace vtr {

// Answers the number of replies, 0 or 1; without a responder the request's own data comes back
// from its destination.
int FakeIcmpEcho::Echo(const IcmpEchoRequest& request, uint8_t* buffer, size_t bufferSize,
                       std::vector<IcmpEchoReply>* replies) {
  replies->clear();
  FakeEchoCall call;
  call.destination = request.destination;
  const auto* data = static_cast<const uint8_t*>(request.data);
  call.data.assign(data, data + request.size);
  call.ttl = request.ttl;
  call.timeoutMs = request.timeoutMs;
  Responder responder;
  {
    // The call is recorded before the responder runs, so Calls shows it even while the responder
    // blocks.
    MutexLock hold(mutex_);
    calls_.push_back(call);
    responder = responder_;
  }
  std::optional<FakeEchoReply> answer;
  if (responder) {
    answer = responder(call);
  } else {
    answer = FakeEchoReply{request.destination, call.data, 64};
  }
  if (!answer) return 0;
  IcmpEchoReply reply;
  reply.address = answer->from;
  reply.ttl = answer->ttl;
  // Longer data is cut to the buffer: with 60 bytes of room, 100 become 60 at offset 0, while 10
  // stay 10 at offset 50.
  reply.size = answer->data.size() < bufferSize ? answer->data.size() : bufferSize;
  reply.data = buffer + bufferSize - reply.size;
  // Empty data may have a null pointer, which memcpy must not get even for size 0.
  if (reply.size) std::memcpy(buffer + bufferSize - reply.size, answer->data.data(), reply.size);
  replies->push_back(reply);
  return 1;
}

// An Echo that has already copied the old responder still finishes with it.
void FakeIcmpEcho::SetResponder(Responder responder) {
  MutexLock hold(mutex_);
  responder_ = std::move(responder);
}

// The copy is made under the lock, so later Echo calls do not change it.
std::vector<FakeEchoCall> FakeIcmpEcho::Calls() const {
  MutexLock hold(mutex_);
  return calls_;
}

}  // namespace vtr
