#include "concurrency/channel.h"

#include <gtest/gtest.h>

#include <optional>
#include <thread>
#include <vector>

namespace quillon {
namespace {

TEST(Channel, MessagesArriveInOrderUntilTheLastSenderIsGone) {
  auto [sender, receiver] = make_channel<int>();
  EXPECT_EQ(receiver.try_recv(), std::nullopt) << "nothing queued: no wait";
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
  for (const bool by_stop : {true, false}) {
    auto [sender, receiver] = make_channel<int>();
    std::optional<Sender<int>> last(std::move(sender));
    std::optional<int> got = 7;
    std::jthread reader([&, receiver = std::move(receiver)](std::stop_token stop) mutable { got = receiver.recv(stop); });
    if (by_stop) {
      reader.request_stop();
    } else {
      last.reset();
    }
    reader.join();
    EXPECT_EQ(got, std::nullopt) << by_stop;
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
  EXPECT_FALSE(sender.send({1, 2}));
}

}  // namespace
}  // namespace quillon
