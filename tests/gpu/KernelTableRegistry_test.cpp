#include "gpu/KernelTableRegistry.h"

#include <gtest/gtest.h>

#include <functional>
#include <thread>

namespace lumora {
namespace {

struct Table {
    int id;
};

void onOtherThread(const std::function<void()>& work) {
    std::thread thread(work);
    thread.join();
}

TEST(KernelTableRegistry, RemovingTheFirstOfThreeKeepsTheOthersInOrder) {
    KernelTableRegistry<Table> registry;
    Table tables[3] = {{0}, {1}, {2}};
    EXPECT_EQ(registry.removeOwnTable(), nullptr);  // a thread without a table
    for (Table& t : tables) {
        onOtherThread([&] {
            ASSERT_TRUE(registry.add(&t));
            EXPECT_EQ(registry.ownTable(), &t);
            registry.detach(100 + uint64_t(t.id));
        });
    }
    EXPECT_EQ(registry.count(), 3);
    EXPECT_EQ(registry.removeOwnTable(), nullptr);
    EXPECT_EQ(registry.count(), 3);

    registry.attach(100);
    EXPECT_EQ(registry.ownTable(), &tables[0]);
    EXPECT_EQ(registry.entry(0).ownerThread, currentThreadId());
    EXPECT_EQ(registry.removeOwnTable(), &tables[0]);
    ASSERT_EQ(registry.count(), 2);
    EXPECT_EQ(registry.entry(0).table, &tables[1]);
    EXPECT_EQ(registry.entry(0).parkedKey, 101u);
    EXPECT_EQ(registry.entry(1).table, &tables[2]);
    EXPECT_EQ(registry.entry(1).parkedKey, 102u);
}

TEST(KernelTableRegistry, ParkedTablesGoToTheAcquirerAndUnknownKeysChangeNothing) {
    KernelTableRegistry<Table> registry;
    Table table{7};
    ASSERT_TRUE(registry.add(&table));
    registry.detach(55);
    EXPECT_EQ(registry.ownTable(), nullptr);
    registry.attach(56);
    EXPECT_EQ(registry.entry(0).parkedKey, 55u);
    onOtherThread([&] {
        registry.attach(55);
        EXPECT_EQ(registry.ownTable(), &table);
        registry.detach(57);
    });
    EXPECT_EQ(registry.ownTable(), nullptr);
    registry.detach(99);  // the caller owns nothing
    EXPECT_EQ(registry.entry(0).parkedKey, 57u);
}

TEST(KernelTableRegistry, The33rdTableIsRefused) {
    KernelTableRegistry<Table> registry;
    Table tables[KernelTableRegistry<Table>::kCapacity + 1] = {};
    for (int i = 0; i < KernelTableRegistry<Table>::kCapacity; ++i) {
        ASSERT_TRUE(registry.add(&tables[i]));
        registry.detach(uint64_t(i) + 1);
    }
    EXPECT_FALSE(registry.add(&tables[KernelTableRegistry<Table>::kCapacity]));
    EXPECT_EQ(registry.count(), KernelTableRegistry<Table>::kCapacity);
}

}  // namespace
}  // namespace lumora
