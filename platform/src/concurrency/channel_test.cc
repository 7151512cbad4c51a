/*
 * Exercises the channel's ordering, its end, its capacity limit and its timed receive. The tests
 * that need a blocked receiver run it on a `std::jthread` that owns the receiver, while the test
 * thread sends, stops or moves a manual clock. Results come back through captured locals, read
 * only after the join.
 */
#include "concurrency/channel.h"

#include <gtest/gtest.h>

#include <optional>
#include <functional>
#include <thread>
#include <vector>

#include "platform_testing/manual_wait_clock.h"

namespace quillon {
namespace {

TEST(Channel, MessagesArriveInOrderUntilTheLastSenderIsGone) {
  auto [sender, receiver] = make_channel<int>();
  EXPECT_EQ(receiver.try_recv(), std::nullopt) << "nothing queued: no wait";
  // The copy raises the sender count to 2. Moving `sender` into `gone` keeps it at 2, the end of
  // that scope makes it 1, and only `copy.reset()` brings it to 0.
  std::optional<Sender<int>> copy = sender;
  EXPECT_TRUE(sender.send(1));
  EXPECT_TRUE(copy->send(2));
  { Sender<int> gone = std::move(sender); }
  EXPECT_EQ(receiver.try_recv(), 1);
  EXPECT_TRUE(copy->send(3)) << "a copy keeps the channel open";
  copy.reset();
  EXPECT_EQ(receiver.recv(), 2) << "queued messages outlive their senders";
  EXPECT_EQ(receiver.recv(), 3);
  EXPECT_EQ(receiver.recv(), std::nullopt);
}

TEST(Channel, AWaitingReceiverWakesAtTheEndOrAtAStop) {
  test::ManualWaitClock clock;
  // A plain receive and one with a deadline far off, which only the stop or the end can cut short.
  const std::function<std::optional<int>(Receiver<int>&, std::stop_token)> receives[] = {
      [](Receiver<int>& receiver, std::stop_token stop) { return receiver.recv(stop); },
      [&clock](Receiver<int>& receiver, std::stop_token stop) {
        return receiver.recv_until(stop, clock.now() + std::chrono::hours(1), clock);
      },
  };
  for (const auto& receive : receives) {
    for (const bool by_stop : {true, false}) {
      auto [sender, receiver] = make_channel<int>();
      // Moved, not copied, so `last` is the only counted sender; with a copy, the reset below
      // would leave one alive and the plain receive would never wake.
      std::optional<Sender<int>> last(std::move(sender));
      // A value nobody sends, so an absent result must have come from the receive.
      std::optional<int> got = 7;
      std::jthread reader(
          [&, receiver = std::move(receiver)](std::stop_token stop) mutable { got = receive(receiver, stop); });
      if (by_stop) {
        reader.request_stop();
      } else {
        last.reset();
      }
      reader.join();
      EXPECT_EQ(got, std::nullopt) << by_stop;
    }
  }
}

TEST(Channel, ABoundedChannelRefusesWhatItHasNoRoomFor) {
  auto [sender, receiver] = make_bounded_channel<int>(1);
  EXPECT_TRUE(sender.send(1));
  EXPECT_FALSE(sender.send(2)) << "full: dropped, not queued and not waited for";
  EXPECT_EQ(receiver.try_recv(), 1);
  EXPECT_TRUE(sender.send(3)) << "room again once read";
  EXPECT_EQ(receiver.try_recv(), 3);
  EXPECT_EQ(receiver.try_recv(), std::nullopt);
}

TEST(Channel, SendingAfterTheReceiverIsGoneFails) {
  auto [sender, receiver] = make_channel<std::vector<int>>();
  { Receiver<std::vector<int>> gone = std::move(receiver); }
  // The receiver's destructor has cleared `receiver_alive`, while the sender's own reference keeps
  // the shared state in existence for the check.
  EXPECT_FALSE(sender.send({1, 2}));
}

TEST(Channel, AReceiveWithADeadlineEndsWhenItsClockReachesIt) {
  using std::chrono::milliseconds;
  struct Case {
    std::vector<milliseconds> advances;  // made while the receive waits, before the message
    std::optional<int> got;
  };
  // Advances add up against a 250 ms deadline: 100 + 149 = 249 leaves the receive waiting for the
  // message, 200 + 60 = 260 ends it.
  const Case cases[] = {
      {{}, 5},
      {{milliseconds(249)}, 5},
      {{milliseconds(100), milliseconds(149)}, 5},
      {{milliseconds(250)}, std::nullopt},
      {{milliseconds(200), milliseconds(60)}, std::nullopt},
  };
  for (const Case& c : cases) {
    test::ManualWaitClock clock;
    auto [sender, receiver] = make_channel<int>();
    // Taken before the reader starts, so an advance made before that thread reaches its wait still
    // counts.
    const WaitClock::time_point deadline = clock.now() + milliseconds(250);
    std::optional<int> got = -1;
    bool ended = true;
    std::jthread reader([&, receiver = std::move(receiver)](std::stop_token stop) mutable {
      got = receiver.recv_until(stop, deadline, clock);
      ended = receiver.ended();
    });
    for (const milliseconds by : c.advances) clock.advance(by);
    // Sending before this join could let the receive find the message and return 5 instead of
    // timing out.
    if (!c.got) reader.join();  // ends by the clock alone
    sender.send(5);
    if (reader.joinable()) reader.join();
    EXPECT_EQ(got, c.got) << c.advances.size();
    EXPECT_FALSE(ended) << "a time-out is not the end of the channel";
  }
}

}  // namespace
}  // namespace quillon
