/*
 * Checks a stack-depth probe and how storage reads behave on a small stack. on_thread_with_stack
 * runs a closure on a pthread with a chosen stack size, so util::stack::remaining() can be
 * compared with a known 256 KiB limit and with a deeper frame. The second test wraps a leaf in
 * pass-through nodes: a chain of 20 must read normally, one of 100000 must fail with
 * ExpressionTooDeep, and the deep chain must then be destroyed on that stack.
 */
#include "util/stack.hpp"

#include <gtest/gtest.h>
#include <pthread.h>

#include <functional>

#include "storage_test_util.hpp"

namespace qel::test {
namespace {

// Runs `f` on a thread with a stack of `bytes`.
void on_thread_with_stack(std::size_t bytes, std::function<void()> f) {
  pthread_attr_t attr;
  ASSERT_EQ(pthread_attr_init(&attr), 0);
  ASSERT_EQ(pthread_attr_setstacksize(&attr, bytes), 0);
  pthread_t t;
  auto run = [](void* p) -> void* {
    (*static_cast<std::function<void()>*>(p))();
    return nullptr;
  };
  // The thread gets the address of the local `f`; joining before returning keeps `f` alive while
  // the thread calls it.
  ASSERT_EQ(pthread_create(&t, &attr, run, &f), 0);
  pthread_join(t, nullptr);
  pthread_attr_destroy(&attr);
}

// noinline keeps this frame apart from the caller's, and the volatile 4096-byte array cannot be
// dropped, so the probe here must report at least 4096 bytes fewer than in the caller.
[[gnu::noinline]] std::size_t remaining_one_frame_down() {
  volatile char pad[4096];
  pad[0] = 1;
  const std::size_t r = util::stack::remaining();
  // Reading the volatile pad after the probe adds zero (1 - 1) but keeps the array in use past the
  // call.
  return r + pad[0] - 1;
}

TEST(Stack, RemainingIsMeasuredOnTheCallingThread) {
  const std::size_t main_left = util::stack::remaining();
  EXPECT_GT(main_left, std::size_t{256} << 10);
  on_thread_with_stack(std::size_t{256} << 10, [] {
    const std::size_t here = util::stack::remaining();
    EXPECT_GT(here, 0u);
    EXPECT_LT(here, std::size_t{256} << 10);
    EXPECT_LT(remaining_one_frame_down(), here - 4096);
  });
}

// A lazy node of the simplest kind: reads its operand through its handle.
class Pass final : public storage::core::ArrayStorage {
 public:
  explicit Pass(ArrayStorageAny inner) : inner_(std::move(inner)) {}
  Status read_data(std::span<const Range> region, std::span<std::uint8_t> out,
                   codec::ReadContext& ctx) const override {
    return inner_.read_data(region, out, ctx);
  }
  std::span<const std::uint64_t> shape() const override { return inner_.shape(); }
  const dtype::Dtype& dtype() const override { return inner_.dtype(); }
  storage::params::ArraySpec spec() const override { return inner_.spec(); }

 private:
  ArrayStorageAny inner_;
};

ArrayStorageAny chain(std::size_t depth) {
  ArrayStorageAny a = plain_from_bytes({1, 2, 3, 4}, vec({4}), dtype::Dtype::scalar(dtype::DtypeScalarKind::U8));
  // Each pass moves the current handle into a new Pass, so `depth` Pass nodes end up stacked over
  // the one plain leaf.
  for (std::size_t i = 0; i < depth; ++i) a = ArrayStorageAny(std::make_shared<const Pass>(std::move(a)));
  return a;
}

TEST(Stack, ADeepChainFailsToReadAndIsReleasedWithoutRecursion) {
  on_thread_with_stack(std::size_t{256} << 10, [] {
    codec::ReadContext ctx;
    std::vector<std::uint8_t> out(4);
    const std::vector<Range> region{Range{0, 4}};
    {
      ArrayStorageAny shallow = chain(20);
      ASSERT_TRUE(shallow.read_data(region, out, ctx).has_value());
      EXPECT_EQ(out, (std::vector<std::uint8_t>{1, 2, 3, 4}));
    }
    ArrayStorageAny deep = chain(100000);
    auto st = deep.read_data(region, out, ctx);
    ASSERT_FALSE(st.has_value());
    EXPECT_EQ(st.error().kind(), ErrorKind::ExpressionTooDeep);
    EXPECT_NE(st.error().message().find("Call compact() on an intermediate result"), std::string::npos);
    // Leaving scope frees 100000 nested nodes on a 256 KiB stack.
  });
}

}  // namespace
}  // namespace qel::test
