/*
 * Checks the channel's three promises: try_receive tells Empty from Closed, messages from many
 * threads all arrive with each sender's own order kept, and a send fails once the receiver is
 * destroyed.
 */
#include "base/channel.h"

#include <gtest/gtest.h>

#include <thread>
#include <vector>

namespace quillet {
namespace {

TEST(Channel, ReceiverTellsEmptyFromClosed) {
  auto [tx, rx] = make_channel<int>();
  int v = 0;
  EXPECT_EQ(rx.try_receive(v), Poll::Empty);
  EXPECT_TRUE(tx.send(1));
  Sender<int> second = tx;
  tx.reset();
  EXPECT_EQ(rx.try_receive(v), Poll::Message);
  EXPECT_EQ(v, 1);
  EXPECT_EQ(rx.try_receive(v), Poll::Empty);
  second.reset();
  EXPECT_EQ(rx.try_receive(v), Poll::Closed);
}

TEST(Channel, MessagesFromManyThreadsAllArriveInEachSendersOrder) {
  auto [tx, rx] = make_channel<std::pair<int, int>>();
  std::vector<std::thread> threads;
  for (int t = 0; t < 4; ++t)
    threads.emplace_back([tx = tx, t] {
      for (int i = 0; i < 1000; ++i) tx.send({t, i});
    });
  // Each thread holds its own copy, so the loop below ends only once this original is reset too;
  // without the reset, receive would wait forever.
  tx.reset();
  std::vector<int> next(4, 0);
  while (auto m = rx.receive()) {
    EXPECT_EQ(m->second, next[m->first]);
    ++next[m->first];
  }
  for (auto& t : threads) t.join();
  EXPECT_EQ(next, std::vector<int>(4, 1000));
}

TEST(Channel, SendAfterReceiverIsGoneFails) {
  auto pair = make_channel<int>();
  Sender<int> tx = pair.first;
  { auto rx = std::move(pair.second); }
  EXPECT_FALSE(tx.send(1));
}

}  // namespace
}  // namespace quillet
