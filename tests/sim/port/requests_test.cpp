// Requests through the port driver: one at a time per logical unit, the next only after
// NextRequest, completion, busy retries, ScsiPortCompleteRequest, time-outs and timers.
#include "tests/sim/port/port_fixture.h"

namespace pellix::test_support {
namespace {

using ::testing::ElementsAre;
using ::testing::IsEmpty;

// Virtual time is counted in microseconds, while a request's TimeOutValue is in seconds; this
// constant converts between them.
constexpr sim::Micros kSecond = 1000000;

// Most tests here replace the miniport's callbacks, submit requests and let virtual time run.
// Where the driver must act later, the test body arms a timer inside a PortDriver::Scope, and the
// timer callback then makes the completion, reset or NextRequest call under test.
class Requests : public PortTest {
 protected:
  // HwStartIo keeps every request pending; `nextRequest` says whether it asks for another one.
  void HoldRequests(bool nextRequest) {
    // Captures nextRequest by value because the callback runs long after HoldRequests has
    // returned.
    miniport.onStartIo = [this, nextRequest](MiniportExtension* ext, PSCSI_REQUEST_BLOCK srb) {
      held.push_back(srb);
      if (nextRequest) {
        ScsiPortNotification(NextRequest, ext);
      }
      return TRUE;
    };
  }
  // Requests in the order HwStartIo received them, not owned. A callback that completes one must
  // erase it itself if a later call should see the next.
  std::vector<PSCSI_REQUEST_BLOCK> held;
};

TEST_F(Requests, OneRequestAtATimePerLogicalUnit) {
  HoldRequests(true);
  // The timer completes the first held request.
  miniport.onTimer = [this](MiniportExtension* ext) {
    PSCSI_REQUEST_BLOCK done = held.front();
    // Taken off the list before completion, because b may be started as a result and is then added
    // at the back.
    held.erase(held.begin());
    done->SrbStatus = SRB_STATUS_SUCCESS;
    ScsiPortNotification(RequestComplete, ext, done);
    ScsiPortNotification(NextRequest, ext);
  };
  ASSERT_TRUE(Load());
  PSCSI_REQUEST_BLOCK a = Request(0);
  PSCSI_REQUEST_BLOCK b = Request(0);
  PSCSI_REQUEST_BLOCK c = Request(1);
  bench.port.submit(a);
  bench.port.submit(b);
  bench.port.submit(c);
  bench.port.service();
  // Unit 0 holds a, so b waits; unit 1 is free for c.
  EXPECT_THAT(StartedRequests(), ElementsAre(a, c));

  {
    sim::PortDriver::Scope active(bench.port);
    // The clock still stands at 0 here, so the timer is due at 500.
    ScsiPortNotification(RequestTimerCall, Extension(), &TestMiniport::Timer, ULONG{500});
  }
  EXPECT_TRUE(bench.port.runUntilComplete(a, kSecond));
  bench.port.service();
  EXPECT_THAT(StartedRequests(), ElementsAre(a, c, b));
  // Completing a at 500 frees unit 0, and b starts at that same virtual time without waiting for a
  // port driver tick.
  EXPECT_EQ(bench.port.started()[2].time, 500u);
  EXPECT_EQ(bench.port.completionOf(a)->srbStatus, SRB_STATUS_SUCCESS);
  EXPECT_EQ(bench.port.completionOf(a)->by, sim::CompletedBy::Driver);
  EXPECT_FALSE(bench.port.completed(b));
}

TEST_F(Requests, NoNewRequestBeforeNextRequest) {
  HoldRequests(false);
  // Sends NextRequest without completing a, which separates the adapter-wide gate from the
  // one-request-per-unit rule.
  miniport.onTimer = [](MiniportExtension* ext) { ScsiPortNotification(NextRequest, ext); };
  ASSERT_TRUE(Load());
  PSCSI_REQUEST_BLOCK a = Request(0);
  PSCSI_REQUEST_BLOCK b = Request(1);
  bench.port.submit(a);
  bench.port.submit(b);
  bench.port.runFor(10000);
  EXPECT_THAT(StartedRequests(), ElementsAre(a));  // another unit, but no NextRequest yet

  {
    sim::PortDriver::Scope active(bench.port);
    ScsiPortNotification(RequestTimerCall, Extension(), &TestMiniport::Timer, ULONG{300});
  }
  bench.port.runFor(1000);
  EXPECT_THAT(StartedRequests(), ElementsAre(a, b));
  // The first run ended at 10000 and the timer was armed for 300 after that, so b starts at 10300.
  EXPECT_EQ(bench.port.started()[1].time, 10300u);
  // The gate opened while a was still held, so asking for the next request does not depend on
  // completing the last one.
  EXPECT_FALSE(bench.port.completed(a));
}

TEST_F(Requests, CompletionWithoutNextRequestKeepsTheGateClosed) {
  miniport.onStartIo = [](MiniportExtension* ext, PSCSI_REQUEST_BLOCK srb) {
    srb->SrbStatus = SRB_STATUS_SUCCESS;
    ScsiPortNotification(RequestComplete, ext, srb);
    return TRUE;
  };
  ASSERT_TRUE(Load());
  PSCSI_REQUEST_BLOCK a = Request(0);
  // Same unit as a on purpose: once a completes the unit is free, so only the missing NextRequest
  // can be holding b back.
  PSCSI_REQUEST_BLOCK b = Request(0);
  bench.port.submit(a);
  bench.port.submit(b);
  bench.port.runFor(1000);
  EXPECT_TRUE(bench.port.completed(a));
  EXPECT_THAT(StartedRequests(), ElementsAre(a));
}

TEST_F(Requests, ImmediateCompletionWithNextRequestRunsTheQueue) {
  miniport.onStartIo = [](MiniportExtension* ext, PSCSI_REQUEST_BLOCK srb) {
    // An error status other than busy is final: the request completes with it and is not offered
    // again.
    srb->SrbStatus = SRB_STATUS_INVALID_REQUEST;
    ScsiPortNotification(RequestComplete, ext, srb);
    ScsiPortNotification(NextRequest, ext);
    return TRUE;
  };
  ASSERT_TRUE(Load());
  std::vector<PSCSI_REQUEST_BLOCK> all = {Request(0), Request(0), Request(1)};
  for (PSCSI_REQUEST_BLOCK srb : all) {
    bench.port.submit(srb);
  }
  EXPECT_TRUE(bench.port.runUntilIdle(1000));
  ASSERT_EQ(bench.port.completions().size(), 3u);
  for (size_t i = 0; i < all.size(); ++i) {
    // Each request ends inside its own HwStartIo call, so completions follow the order of
    // submission, even across units.
    EXPECT_EQ(bench.port.completions()[i].srb, all[i]);
    EXPECT_EQ(bench.port.completions()[i].srbStatus, SRB_STATUS_INVALID_REQUEST);
  }
  std::vector<SCSI_NOTIFICATION_TYPE> types;
  for (const sim::Notification& n : bench.port.notifications()) {
    types.push_back(n.type);
  }
  EXPECT_THAT(types, ElementsAre(RequestComplete, NextRequest, RequestComplete, NextRequest,
                                 RequestComplete, NextRequest));
  // Each request leaves a pair of notifications, so index 2 is the RequestComplete of the second
  // request.
  EXPECT_EQ(bench.port.notifications()[2].srb, all[1]);
  EXPECT_EQ(bench.port.notifications()[2].status, SRB_STATUS_INVALID_REQUEST);
  EXPECT_THAT(bench.port.faults(), IsEmpty());
  for (const auto& call : miniport.calls) {
    // NextRequest arrives while HwStartIo is still running. The port driver must wait for the
    // entry to return before starting the next request, or the call would be recorded as nested.
    EXPECT_FALSE(call.nested) << call.entry;
  }
}

// A long run drops the records of finished requests between requests; the next request is
// served and found as before.
TEST_F(Requests, ForgettingFinishedRequestsKeepsServingThem) {
  miniport.onStartIo = [](MiniportExtension* ext, PSCSI_REQUEST_BLOCK srb) {
    srb->SrbStatus = SRB_STATUS_SUCCESS;
    ScsiPortNotification(RequestComplete, ext, srb);
    ScsiPortNotification(NextRequest, ext);
    return TRUE;
  };
  ASSERT_TRUE(Load());
  PSCSI_REQUEST_BLOCK first = Request(0);
  bench.port.submit(first);
  // Asserted because the request must have ended before its records can be dropped as finished.
  ASSERT_TRUE(bench.port.runUntilComplete(first, 1000));
  bench.port.forgetFinished();
  EXPECT_THAT(bench.port.completions(), IsEmpty());
  EXPECT_THAT(bench.port.notifications(), IsEmpty());
  EXPECT_THAT(bench.port.started(), IsEmpty());
  // A forgotten request looks like one that was never completed, so a caller must read its
  // completion before forgetting.
  EXPECT_EQ(bench.port.completionOf(first), nullptr);
  PSCSI_REQUEST_BLOCK second = Request(1);
  bench.port.submit(second);
  ASSERT_TRUE(bench.port.runUntilComplete(second, 1000));
  ASSERT_NE(bench.port.completionOf(second), nullptr);
  EXPECT_EQ(bench.port.completionOf(second)->srbStatus, SRB_STATUS_SUCCESS);
  // Only the second request is counted, which shows that the earlier record did not come back.
  EXPECT_EQ(bench.port.completions().size(), 1u);
  EXPECT_THAT(bench.port.faults(), IsEmpty());
}

// Timers, error-log entries and their counts over a long run that forgets between requests:
// the records stay as small as what is still armed, the counts go on, and a timer still armed
// when the records are dropped fires into its kept record.
TEST_F(Requests, ForgettingFinishedKeepsTheArmedTimerAndTheCounts) {
  // Null means that no request is in progress. The timer callback uses this to tell the short
  // timer of a request from the long one left over at the end.
  PSCSI_REQUEST_BLOCK inProgress = nullptr;
  miniport.onStartIo = [&](MiniportExtension* ext, PSCSI_REQUEST_BLOCK srb) {
    inProgress = srb;
    ScsiPortLogError(ext, srb, 0, 0, 0, SP_INTERNAL_ADAPTER_ERROR, 0x20);
    // Replaces the long timer still pending from the request before, so that one is cancelled
    // rather than fired.
    ScsiPortNotification(RequestTimerCall, ext, &TestMiniport::Timer, ULONG{100});
    return TRUE;
  };
  miniport.onTimer = [&](MiniportExtension* ext) {
    if (inProgress == nullptr) {
      return;  // the long timer left armed after the last request
    }
    inProgress->SrbStatus = SRB_STATUS_SUCCESS;
    ScsiPortNotification(RequestComplete, ext, inProgress);
    ScsiPortNotification(NextRequest, ext);
    inProgress = nullptr;
    // Armed after the completion but in the same callback, so a timer is pending whenever the loop
    // calls forgetFinished.
    ScsiPortNotification(RequestTimerCall, ext, &TestMiniport::Timer, ULONG{10'000'000});
  };
  ASSERT_TRUE(Load());
  constexpr unsigned kRequests = 50;
  for (unsigned i = 0; i < kRequests; ++i) {
    PSCSI_REQUEST_BLOCK srb = Request(i % 4);
    bench.port.submit(srb);
    ASSERT_TRUE(bench.port.runUntilComplete(srb, 1000)) << i;
    bench.port.forgetFinished();
    ASSERT_EQ(bench.port.timers().size(), 1u) << i;  // the long one, armed
    EXPECT_THAT(bench.port.errorLog(), IsEmpty());
  }
  // Each request arms a short and a long timer, 100 in all. Only the 50 short ones have fired: 49
  // long ones were replaced by the next request and the last is still pending.
  EXPECT_EQ(bench.port.timersArmed(), 2u * kRequests);
  EXPECT_EQ(bench.port.timersFired(), uint64_t{kRequests});
  EXPECT_EQ(bench.port.errorLogCount(), uint64_t{kRequests});
  EXPECT_EQ(bench.port.timeOutCount(), 0u);
  EXPECT_EQ(bench.port.stormCount(), 0u);
  // Copied by value, because the record itself changes when the timer fires and the due time is
  // compared afterwards.
  const sim::TimerRecord kept = bench.port.timers()[0];
  EXPECT_EQ(kept.micros, 10'000'000u);
  EXPECT_FALSE(kept.firedAt.has_value());
  EXPECT_FALSE(kept.cancelled);
  // One microsecond more than the timer's full delay, so it falls due within this run.
  bench.port.runFor(10'000'001);
  ASSERT_EQ(bench.port.timers().size(), 1u);
  ASSERT_TRUE(bench.port.timers()[0].firedAt.has_value());
  EXPECT_EQ(*bench.port.timers()[0].firedAt, kept.due);
  // The count goes from 50 to 51, continuing across all the forgetting.
  EXPECT_EQ(bench.port.timersFired(), uint64_t{kRequests} + 1);
  EXPECT_THAT(bench.port.faults(), IsEmpty());
}

// A request the adapter refuses as busy goes back to the queue and is offered again at the port
// driver's next tick, once the adapter has asked for the next request.
TEST_F(Requests, BusyRequestIsOfferedAgainAtTheNextTick) {
  PSCSI_REQUEST_BLOCK inProgress = nullptr;
  miniport.onStartIo = [&](MiniportExtension* ext, PSCSI_REQUEST_BLOCK srb) -> BOOLEAN {
    if (inProgress != nullptr) {
      // The busy status must be set before RequestComplete, since that call hands the request
      // back. This path does not ask for another request, so the gate stays shut until the timer
      // callback opens it.
      srb->SrbStatus = SRB_STATUS_BUSY;
      ScsiPortNotification(RequestComplete, ext, srb);
      return FALSE;
    }
    inProgress = srb;
    // Asking for the next request while a is still in progress is what brings b in early and
    // provokes the busy answer.
    ScsiPortNotification(NextRequest, ext);
    // The timer ends a after 2000 microseconds, long before the tick at one second, so the adapter
    // is ready well before b is offered again.
    ScsiPortNotification(RequestTimerCall, ext, &TestMiniport::Timer, ULONG{2000});
    return TRUE;
  };
  miniport.onTimer = [&](MiniportExtension* ext) {
    inProgress->SrbStatus = SRB_STATUS_SUCCESS;
    ScsiPortNotification(RequestComplete, ext, inProgress);
    inProgress = nullptr;
    ScsiPortNotification(NextRequest, ext);
  };
  ASSERT_TRUE(Load());
  PSCSI_REQUEST_BLOCK a = Request(0);
  PSCSI_REQUEST_BLOCK b = Request(1);
  bench.port.submit(a);
  bench.port.submit(b);
  ASSERT_TRUE(bench.port.runUntilComplete(b, 2 * kSecond));
  // The second entry is the refused start of b and the third is the accepted one.
  EXPECT_THAT(StartedRequests(), ElementsAre(a, b, b));
  EXPECT_FALSE(bench.port.started()[1].result);
  // The busy answer did not count as the end of the request; its completion carries the status of
  // the second try.
  EXPECT_EQ(bench.port.completionOf(b)->srbStatus, SRB_STATUS_SUCCESS);
  // The gate is open from 2000 on, yet b waits for the tick at 1000000. This shows that a retry is
  // driven by the tick and not by NextRequest.
  EXPECT_EQ(bench.port.started()[2].time, kSecond);
}

TEST_F(Requests, CompletionOfARequestNotHeldIsAFault) {
  HoldRequests(true);
  miniport.onTimer = [this](MiniportExtension* ext) {
    // The request stays at the front of held, so both calls name the same block: the first is
    // legitimate and the second comes when the port driver has let it go.
    ScsiPortNotification(RequestComplete, ext, held.front());
    ScsiPortNotification(RequestComplete, ext, held.front());  // twice
  };
  ASSERT_TRUE(Load());
  bench.port.submit(Request(0));
  bench.port.service();
  {
    sim::PortDriver::Scope active(bench.port);
    ScsiPortNotification(RequestTimerCall, Extension(), &TestMiniport::Timer, ULONG{10});
  }
  bench.port.runFor(100);
  EXPECT_THAT(bench.port.faults(),
              ElementsAre("RequestComplete for a request the port driver does not hold"));
  // The second call is recorded as a fault and adds no completion.
  EXPECT_EQ(bench.port.completions().size(), 1u);
}

TEST_F(Requests, ErrorLogEntriesAndResetsAreRecorded) {
  miniport.onTimer = [](MiniportExtension* ext) {
    ScsiPortNotification(ResetDetected, ext);
    // A null request marks an error that belongs to the adapter and not to a particular request.
    ScsiPortLogError(ext, nullptr, 0, 0, 0, SP_INTERNAL_ADAPTER_ERROR, 0x500);
  };
  ASSERT_TRUE(Load());
  {
    sim::PortDriver::Scope active(bench.port);
    ScsiPortNotification(RequestTimerCall, Extension(), &TestMiniport::Timer, ULONG{40});
  }
  bench.port.runFor(100);
  ASSERT_EQ(bench.port.errorLog().size(), 1u);
  const sim::ErrorLogEntry& entry = bench.port.errorLog()[0];
  EXPECT_EQ(entry.time, 40u);
  EXPECT_EQ(entry.srb, nullptr);
  EXPECT_EQ(entry.errorCode, SP_INTERNAL_ADAPTER_ERROR);
  EXPECT_EQ(entry.uniqueId, 0x500u);
  // The first notification is the RequestTimerCall made by the test body, which is why the reset
  // is at index 1. The logged error appears in errorLog only.
  ASSERT_EQ(bench.port.notifications().size(), 2u);
  EXPECT_EQ(bench.port.notifications()[1].type, ResetDetected);
  EXPECT_EQ(bench.port.notifications()[1].time, 40u);
}

// ScsiPortCompleteRequest ends every request the port driver holds for the addressed unit.
struct CompleteCase {
  // Either a single target or SP_UNTAGGED, which addresses every target.
  UCHAR targetId;
  // How many of the two held requests the call must end.
  size_t ended;
};

class CompleteRequest : public Requests, public ::testing::WithParamInterface<CompleteCase> {};

TEST_P(CompleteRequest, EndsTheHeldRequestsOfTheUnit) {
  HoldRequests(true);
  miniport.onTimer = [](MiniportExtension* ext) {
    // Needs no capture because GetParam is static. No request status is set by hand: the port
    // driver writes the one given here into each request it ends.
    ScsiPortCompleteRequest(ext, 0, GetParam().targetId, 0, SRB_STATUS_BUS_RESET);
    ScsiPortNotification(NextRequest, ext);
  };
  ASSERT_TRUE(Load());
  PSCSI_REQUEST_BLOCK t0 = Request(0);
  PSCSI_REQUEST_BLOCK t1 = Request(1);
  PSCSI_REQUEST_BLOCK queued = Request(1);  // waits behind t1: not held, so not ended
  bench.port.submit(t0);
  bench.port.submit(t1);
  bench.port.submit(queued);
  bench.port.service();
  // Units 0 and 1 each hold one request; the one queued behind t1 does not count as held.
  ASSERT_EQ(bench.port.heldRequests(0), 2u);
  {
    sim::PortDriver::Scope active(bench.port);
    ScsiPortNotification(RequestTimerCall, Extension(), &TestMiniport::Timer, ULONG{50});
  }
  bench.port.runFor(100);

  ASSERT_EQ(bench.port.completeRequestCalls().size(), 1u);
  EXPECT_EQ(bench.port.completeRequestCalls()[0].ended, GetParam().ended);
  EXPECT_TRUE(bench.port.completed(t0));
  // With target 0 only t0 ends and t1 stays held. With SP_UNTAGGED both end.
  EXPECT_EQ(bench.port.completed(t1), GetParam().ended == 2);
  // In the SP_UNTAGGED case unit 1 becomes free and this request may start, but HoldRequests keeps
  // it pending, so it is not completed in either case.
  EXPECT_FALSE(bench.port.completed(queued));
  EXPECT_EQ(bench.port.completionOf(t0)->srbStatus, SRB_STATUS_BUS_RESET);
  EXPECT_EQ(bench.port.completionOf(t0)->by, sim::CompletedBy::CompleteRequest);
}

INSTANTIATE_TEST_SUITE_P(Units, CompleteRequest,
                         ::testing::Values(CompleteCase{0, 1}, CompleteCase{SP_UNTAGGED, 2}));

// ---- Time-outs --------------------------------------------------------------------------------

TEST_F(Requests, TimeOutCallsHwResetBusAndEndsTheRequest) {
  HoldRequests(false);
  // Starts at a path that does not exist, so the later check for 0 proves that the callback
  // received the path.
  ULONG resetPath = 99;
  miniport.onResetBus = [&](MiniportExtension*, ULONG pathId) {
    resetPath = pathId;
    return TRUE;
  };
  ASSERT_TRUE(Load());
  // Moves the start off zero, so the expected times show that the time-out is measured from the
  // start of the request and not rounded to a tick.
  bench.clock.advance(1000);
  PSCSI_REQUEST_BLOCK a = Request(0, 0, 2);
  PSCSI_REQUEST_BLOCK b = Request(1);
  bench.port.submit(a);
  bench.port.submit(b);
  // Runs to 2000999, one microsecond before the two seconds counted from 1000 are over.
  bench.port.runFor(2 * kSecond - 1);
  EXPECT_TRUE(miniport.callsOf("reset").empty());

  bench.port.runFor(10);
  ASSERT_EQ(miniport.callsOf("reset").size(), 1u);
  EXPECT_EQ(miniport.callsOf("reset")[0].time, 1000 + 2 * kSecond);
  EXPECT_EQ(resetPath, 0u);
  ASSERT_EQ(bench.port.timeOuts().size(), 1u);
  EXPECT_EQ(bench.port.timeOuts()[0].srb, a);
  ASSERT_TRUE(bench.port.completed(a));
  // The reset callback completes nothing itself, so the port driver ends the request with its own
  // time-out status.
  EXPECT_EQ(bench.port.completionOf(a)->srbStatus, SRB_STATUS_TIMEOUT);
  EXPECT_EQ(bench.port.completionOf(a)->by, sim::CompletedBy::TimeOut);
  // The port driver goes on with the next request once the reset's hold is over.
  EXPECT_THAT(StartedRequests(), ElementsAre(a));
  bench.port.runFor(4 * kSecond);
  EXPECT_THAT(StartedRequests(), ElementsAre(a, b));
  // The reset at 2001000 holds requests for four seconds, so b starts at 6001000. It starts
  // although the driver sent no NextRequest, so the time-out also reopens the gate.
  EXPECT_EQ(bench.port.started()[1].time, 1000 + 2 * kSecond + 4 * kSecond);
}

// Requests in progress that run out together, or that a removed card ends, go in the order they
// were started, whatever the order of their request blocks in host memory: the block started
// first lies above the other here.
class InStartOrder : public Requests, public ::testing::WithParamInterface<bool> {};

TEST_P(InStartOrder, HeldRequestsGoInTheOrderTheyStarted) {
  const bool removeCard = GetParam();
  HoldRequests(true);
  ASSERT_TRUE(Load());
  static SCSI_REQUEST_BLOCK blocks[2];  // outlives the port driver's records of them
  for (UCHAR i = 0; i < 2; ++i) {
    std::memset(&blocks[i], 0, sizeof(SCSI_REQUEST_BLOCK));
    blocks[i].Length = sizeof(SCSI_REQUEST_BLOCK);
    blocks[i].Function = SRB_FUNCTION_EXECUTE_SCSI;
    // Gives the two blocks different units, target 1 for blocks[0] and 0 for blocks[1], so that
    // both can be held at once.
    blocks[i].TargetId = static_cast<UCHAR>(1 - i);
    blocks[i].TimeOutValue = 2;
  }
  // Array elements lie at rising addresses, so starting blocks[1] first makes start order the
  // reverse of address order. A container sorted by pointer would yield the wrong order here.
  PSCSI_REQUEST_BLOCK first = &blocks[1];
  PSCSI_REQUEST_BLOCK second = &blocks[0];
  bench.port.submit(first);
  bench.port.submit(second);
  bench.port.service();
  ASSERT_EQ(bench.port.heldRequests(0), 2u);
  ASSERT_THAT(StartedRequests(), ElementsAre(first, second));

  std::vector<PSCSI_REQUEST_BLOCK> order;
  if (removeCard) {
    bench.port.removeAdapter(0);
    for (const sim::Completion& c : bench.port.completions()) {
      order.push_back(c.srb);
    }
  } else {
    // Both requests started at the same time with a two-second limit, so they run out together and
    // only the start order can decide between them.
    bench.port.runFor(2 * kSecond + 10);
    for (const sim::TimeOutRecord& t : bench.port.timeOuts()) {
      order.push_back(t.srb);
    }
  }
  ASSERT_FALSE(order.empty());
  EXPECT_EQ(order.front(), first);
  // The time-out path need not record both requests, so the second is checked only if present. The
  // first must lead in either case.
  if (order.size() > 1) {
    EXPECT_EQ(order[1], second);
  }
}

INSTANTIATE_TEST_SUITE_P(TimeOutAndRemoval, InStartOrder, ::testing::Bool());

// A request with no time-out of its own runs out at the port driver's next tick: a driver that
// never completes it cannot keep it for ever.
TEST_F(Requests, TimeOutValueZeroRunsOutAtTheNextTick) {
  HoldRequests(false);
  ASSERT_TRUE(Load());
  // Starts the request between two ticks, so a limit counted from the start can be told from one
  // set by the tick.
  bench.clock.advance(300000);
  PSCSI_REQUEST_BLOCK a = Request(0, 0, 0);
  bench.port.submit(a);
  ASSERT_TRUE(bench.port.runUntilComplete(a, 10 * kSecond));
  ASSERT_EQ(miniport.callsOf("reset").size(), 1u);
  // The request started at 300000 and runs out at 1000000, after only 0.7 seconds, because the
  // tick keeps its own one-second grid.
  EXPECT_EQ(miniport.callsOf("reset")[0].time, kSecond);
  EXPECT_EQ(bench.port.completionOf(a)->srbStatus, SRB_STATUS_TIMEOUT);
  EXPECT_EQ(bench.port.completionOf(a)->by, sim::CompletedBy::TimeOut);
}

// A reset the driver reports holds new requests for the reset hold time.
TEST_F(Requests, ResetDetectedHoldsNewRequests) {
  miniport.onTimer = [](MiniportExtension* ext) { ScsiPortNotification(ResetDetected, ext); };
  ASSERT_TRUE(Load());
  {
    sim::PortDriver::Scope active(bench.port);
    ScsiPortNotification(RequestTimerCall, Extension(), &TestMiniport::Timer, ULONG{100});
  }
  bench.port.runFor(200);
  // Ten seconds is longer than the whole run, so no time-out can cause a second reset and disturb
  // the times.
  PSCSI_REQUEST_BLOCK a = Request(0, 0, 10);
  bench.port.submit(a);
  // Brings the clock from 200 to exactly 4000000, still 100 microseconds before the hold ends.
  bench.port.runFor(4 * kSecond - 200);
  EXPECT_TRUE(StartedRequests().empty());
  bench.port.runFor(kSecond);
  ASSERT_EQ(StartedRequests().size(), 1u);
  // The reset was reported at 100, so the hold ends at 4000100. The request starts at that moment
  // and not at the next tick.
  EXPECT_EQ(bench.port.started()[0].time, 100 + 4 * kSecond);
}

TEST_F(Requests, ResetThatEndsTheRequestLeavesNothingForTheTimeOut) {
  HoldRequests(false);
  miniport.onResetBus = [](MiniportExtension* ext, ULONG) {
    // Ends the timed-out request from inside HwResetBus. The port driver must look again after the
    // callback, or it would complete the same request a second time.
    ScsiPortCompleteRequest(ext, 0, 0, 0, SRB_STATUS_BUS_RESET);
    ScsiPortNotification(NextRequest, ext);
    return TRUE;
  };
  ASSERT_TRUE(Load());
  PSCSI_REQUEST_BLOCK a = Request(0, 0, 1);
  bench.port.submit(a);
  EXPECT_TRUE(bench.port.runUntilComplete(a, 2 * kSecond));
  // The driver's status stands and is not overwritten with SRB_STATUS_TIMEOUT.
  EXPECT_EQ(bench.port.completionOf(a)->srbStatus, SRB_STATUS_BUS_RESET);
  EXPECT_EQ(bench.port.completions().size(), 1u);
}

TEST_F(Requests, RequestCompletedInTimeIsNeverTimedOut) {
  miniport.onStartIo = [](MiniportExtension* ext, PSCSI_REQUEST_BLOCK) {
    // Fires at half a second, inside the request's limit of one second.
    ScsiPortNotification(RequestTimerCall, ext, &TestMiniport::Timer, ULONG{500000});
    return TRUE;
  };
  miniport.onTimer = [](MiniportExtension* ext) {
    ext->current->SrbStatus = SRB_STATUS_SUCCESS;
    ScsiPortNotification(RequestComplete, ext, ext->current);
    ScsiPortNotification(NextRequest, ext);
  };
  ASSERT_TRUE(Load());
  PSCSI_REQUEST_BLOCK a = Request(0, 0, 1);
  bench.port.submit(a);
  // Runs far past the one-second limit, so a time-out left armed after the completion would show
  // up as a reset.
  bench.port.runFor(5 * kSecond);
  EXPECT_TRUE(bench.port.completed(a));
  EXPECT_TRUE(miniport.callsOf("reset").empty());
  EXPECT_TRUE(bench.port.timeOuts().empty());
}

// Under Windows 9x the originating request's time-outs govern, as the driver may raise them.
TEST_F(Requests, W9xTimeOutFollowsTheRequestRecord) {
  // Must be set before Load and before any request is started, so that the whole run uses the
  // Windows 9x rules.
  bench.port.settings().flavour = sim::PortFlavour::Windows9x;
  miniport.onStartIo = [](MiniportExtension*, PSCSI_REQUEST_BLOCK srb) {
    // Request zeroes the block, so this link is valid only because the port driver fills it in
    // before HwStartIo. The limits are raised inside the entry, so they must be read after it
    // returns.
    srb->W9xRequestLink->FirstTimeOut = 60;
    srb->W9xRequestLink->SecondTimeOut = 60;
    return TRUE;
  };
  ASSERT_TRUE(Load());
  PSCSI_REQUEST_BLOCK a = Request(0, 0, 10);
  bench.port.submit(a);
  // The block's own TimeOutValue of 10 seconds passes in this run without a reset, which shows
  // that the 60 seconds in the record govern.
  bench.port.runFor(59 * kSecond);
  EXPECT_TRUE(miniport.callsOf("reset").empty());
  bench.port.runFor(2 * kSecond);
  ASSERT_EQ(miniport.callsOf("reset").size(), 1u);
  EXPECT_EQ(miniport.callsOf("reset")[0].time, 60 * kSecond);
}

// ---- Timers -----------------------------------------------------------------------------------

class Timers : public Requests {
 protected:
  // Arms the test miniport's timer as the driver would, counted from the current virtual time. A
  // value of 0 cancels the pending timer.
  void Arm(ULONG micros) {
    sim::PortDriver::Scope active(bench.port);
    ScsiPortNotification(RequestTimerCall, Extension(), &TestMiniport::Timer, micros);
  }
};

TEST_F(Timers, FireAtTheirVirtualTime) {
  ASSERT_TRUE(Load());
  bench.clock.advance(250);
  Arm(1000);
  // Stops at 1249, one microsecond before the timer armed at 250 for 1000 is due.
  bench.port.runFor(999);
  EXPECT_TRUE(miniport.callsOf("timer").empty());
  bench.port.runFor(5000);
  ASSERT_EQ(miniport.callsOf("timer").size(), 1u);
  EXPECT_EQ(miniport.callsOf("timer")[0].time, 1250u);
  ASSERT_EQ(bench.port.timers().size(), 1u);
  EXPECT_EQ(bench.port.timers()[0].due, 1250u);
  EXPECT_EQ(bench.port.timers()[0].firedAt, 1250u);
}

TEST_F(Timers, ANewRequestReplacesThePendingTimerAndZeroCancels) {
  ASSERT_TRUE(Load());
  Arm(1000);
  Arm(300);
  bench.port.runFor(5000);
  ASSERT_EQ(miniport.callsOf("timer").size(), 1u);
  EXPECT_EQ(miniport.callsOf("timer")[0].time, 300u);
  // The replaced timer keeps its record, marked as cancelled, and the new one gets a record of its
  // own.
  EXPECT_TRUE(bench.port.timers()[0].cancelled);

  Arm(100);
  Arm(0);
  bench.port.runFor(5000);
  EXPECT_EQ(miniport.callsOf("timer").size(), 1u);
  // With no time allowed, this is true only if nothing is pending, so a cancelled timer does not
  // keep the port driver busy.
  EXPECT_TRUE(bench.port.runUntilIdle(0));
}

TEST_F(Timers, ATimerThatRearmsItselfRunsPeriodically) {
  miniport.onTimer = [&](MiniportExtension* ext) {
    // The current call is already in the list when the callback runs. The first two calls see 1
    // and 2 and arm again; the third sees 3 and stops.
    if (miniport.callsOf("timer").size() < 3) {
      ScsiPortNotification(RequestTimerCall, ext, &TestMiniport::Timer, ULONG{1000});
    }
  };
  ASSERT_TRUE(Load());
  Arm(1000);
  EXPECT_TRUE(bench.port.runUntilIdle(kSecond));
  auto fired = miniport.callsOf("timer");
  ASSERT_EQ(fired.size(), 3u);
  EXPECT_EQ(fired[0].time, 1000u);
  EXPECT_EQ(fired[1].time, 2000u);
  EXPECT_EQ(fired[2].time, 3000u);
}

// A timer that falls due while an entry busy-waits fires when that entry has returned.
TEST_F(Timers, DueDuringAnEntryFiresAfterIt) {
  miniport.onStartIo = [](MiniportExtension* ext, PSCSI_REQUEST_BLOCK) {
    ScsiPortNotification(RequestTimerCall, ext, &TestMiniport::Timer, ULONG{1000});
    // The stall moves the virtual clock from 0 to 5000, past the timer's due time of 1000, while
    // HwStartIo is still running.
    ScsiPortStallExecution(5000);
    return TRUE;
  };
  ASSERT_TRUE(Load());
  bench.port.submit(Request(0));
  bench.port.runFor(10000);
  ASSERT_EQ(miniport.callsOf("timer").size(), 1u);
  // The call is recorded at 5000, when the entry returned, and not at its due time of 1000.
  EXPECT_EQ(miniport.callsOf("timer")[0].time, 5000u);
  EXPECT_FALSE(miniport.callsOf("timer")[0].nested);
  EXPECT_EQ(bench.port.stalledMicros(), 5000u);
}

// The AlignmentMask the driver sets: a buffer that meets it reaches HwStartIo as it is; one that
// breaks it reaches it as an aligned copy of the caller's bytes, whose bytes go back to the
// caller for a read (and not for a write) when the request ends.
struct AlignmentCase {
  const char* what;
  size_t offset;  // of the caller's buffer from a 16-byte boundary
  ULONG direction;
  bool copied;
};

class AlignedRequestBuffers : public PortTest,
                              public ::testing::WithParamInterface<AlignmentCase> {};

TEST_P(AlignedRequestBuffers, MeetTheDriversMask) {
  const AlignmentCase& c = GetParam();
  constexpr ULONG kLength = 64;
  miniport.onFind = [](MiniportExtension*, PPORT_CONFIGURATION_INFORMATION config, PCHAR) {
    // Set during HwFindAdapter, before any request exists. A mask of 3 asks for addresses whose
    // two low bits are zero, a multiple of 4.
    config->AlignmentMask = 3;
  };
  PVOID seen = nullptr;
  std::vector<uint8_t> seenBytes;
  miniport.onStartIo = [&](MiniportExtension* ext, PSCSI_REQUEST_BLOCK srb) {
    seen = srb->DataBuffer;
    auto* data = static_cast<uint8_t*>(srb->DataBuffer);
    // Saved before the next step overwrites the buffer, so the test can compare what the driver
    // was given with the caller's bytes.
    seenBytes.assign(data, data + srb->DataTransferLength);
    std::memset(data, 0xD5, srb->DataTransferLength);  // what the device delivers
    srb->SrbStatus = SRB_STATUS_SUCCESS;
    ScsiPortNotification(RequestComplete, ext, srb);
    ScsiPortNotification(NextRequest, ext);
    return TRUE;
  };
  ASSERT_TRUE(Load());
  // The 32 extra bytes cover the worst case: 15 for rounding up, 4 for the offset and 1 guard byte
  // after the data. The fill of 0x11 makes stray writes visible.
  std::vector<uint8_t> space(kLength + 32, 0x11);
  // Rounds up to a multiple of 16 and then adds the offset: address 1003 becomes 1008, and offset
  // 2 gives 1010. The offset must be at least 1 so that buffer[-1] is inside space.
  auto at = (reinterpret_cast<uintptr_t>(space.data()) + 15) / 16 * 16 + c.offset;
  auto* buffer = reinterpret_cast<uint8_t*>(at);
  for (ULONG i = 0; i < kLength; ++i) {
    buffer[i] = static_cast<uint8_t>(i);
  }
  const std::vector<uint8_t> callers(buffer, buffer + kLength);
  PSCSI_REQUEST_BLOCK srb = Request(0);
  // Filled in by hand because Request would allocate a buffer of its own, whose alignment the test
  // could not choose.
  srb->DataBuffer = buffer;
  srb->DataTransferLength = kLength;
  srb->SrbFlags = c.direction;
  bench.port.submit(srb);
  ASSERT_TRUE(bench.port.runUntilComplete(srb, kSecond));
  EXPECT_EQ(reinterpret_cast<uintptr_t>(seen) & 3, 0u) << "the driver sees an aligned buffer";
  EXPECT_EQ(seen != buffer, c.copied);
  EXPECT_EQ(seenBytes, callers) << "with the caller's bytes";
  EXPECT_EQ(srb->DataBuffer, buffer) << "the caller's buffer is the request's again";
  // Without a copy the driver wrote straight into the caller's buffer. With one, its bytes come
  // back only for a read, so the odd write must leave the caller's data unchanged.
  const bool delivered = !c.copied || c.direction == SRB_FLAGS_DATA_IN;
  EXPECT_EQ(std::vector<uint8_t>(buffer, buffer + kLength),
            delivered ? std::vector<uint8_t>(kLength, 0xD5) : callers);
  EXPECT_EQ(buffer[-1], 0x11) << "nothing before the buffer";
  EXPECT_EQ(buffer[kLength], 0x11) << "nothing past the buffer";
  EXPECT_THAT(bench.port.faults(), IsEmpty());
}

// Under the mask of 3, offset 4 is aligned and passes through, while offsets 2 and 1 each force a
// copy.
INSTANTIATE_TEST_SUITE_P(
    Buffers, AlignedRequestBuffers,
    ::testing::Values(AlignmentCase{"AlignedRead", 4, SRB_FLAGS_DATA_IN, false},
                      AlignmentCase{"ReadAt4kPlus2", 2, SRB_FLAGS_DATA_IN, true},
                      AlignmentCase{"OddWrite", 1, SRB_FLAGS_DATA_OUT, true}),
    [](const ::testing::TestParamInfo<AlignmentCase>& info) {
      // The text becomes part of the test's name, so it must be unique and hold only letters,
      // digits or underscores.
      return std::string(info.param.what);
    });

}  // namespace
}  // namespace pellix::test_support
