/*
 * Checks who is told when an object changes owner or is deleted, and that those told may drop out
 * while the telling is under way. Items are tied to containers directly through setOwner and
 * addObserver, or through add, which also enters them in the container's index. Deleting an item
 * reaches its observers' notifyOwnableDeletion, but not its current owner's, and each call heard
 * is appended to the shared gEvents, which the tests compare and clear between steps. An item
 * still in its owner's index is deleted by that container's destructor, so a test that deletes one
 * itself takes it out first.
 */
#include "kvtcore/Owner.h"

#include <gtest/gtest.h>

#include <optional>
#include <set>
#include <string>
#include <vector>

using namespace KVTCore;

namespace {

std::vector<std::string> gEvents;

class Item : public KVTOwnable {
public:
    // Told from here, not from a base destructor, the object is still an Item, which the
    // containers' cast to Item* relies on.
    ~Item() override { _notifyOwnersOfDeletion(); }
};

// Records what it hears. A container also keeps an index of the items it
// holds (owned or observed) and drops an item from it when told it is gone.
class Container : public KVTOwner {
public:
    explicit Container(std::string name) : _name(std::move(name)) {}
    ~Container() override
    {
        // The loop walks a copy, so an erase from index while items are deleted cannot invalidate
        // its iterator.
        for (Item* item : std::set<Item*>(index)) {
            if (item->owner() == this)
                delete item;
            else
                item->removeObserver(*this);
        }
    }

    void notifyOwnerChanged(KVTOwnable&) override { gEvents.push_back(_name + " changed"); }
    void notifyOwnableDeletion(KVTOwnable& ownable) override
    {
        gEvents.push_back(_name + " deleted");
        index.erase(static_cast<Item*>(&ownable));
    }

    // Takes the item over when it has no owner, observes it otherwise.
    void add(Item& item)
    {
        if (item.owner())
            item.addObserver(*this);
        else
            item.setOwner(*this);
        index.insert(&item);
    }

    std::set<Item*> index;

private:
    std::string _name;
};

// Removes itself from other containers when told of a deletion.
class SelfRemover : public Container {
public:
    using Container::Container;
    void notifyOwnableDeletion(KVTOwnable& ownable) override
    {
        Container::notifyOwnableDeletion(ownable);
        ownable.removeObserver(*this);
    }
};

// Stops observing as soon as it no longer owns an object.
class Forgetful : public Container {
public:
    using Container::Container;
    void notifyOwnerChanged(KVTOwnable& ownable) override
    {
        Container::notifyOwnerChanged(ownable);
        // True only if the former owner was already listed as a plain observer when told; for a
        // current owner removeObserver returns false.
        removed = ownable.removeObserver(*this);
    }
    bool removed = false;
};

class OwnershipTest : public ::testing::Test {
protected:
    void SetUp() override { gEvents.clear(); }
    using Events = std::vector<std::string>;
};

} // namespace

TEST_F(OwnershipTest, HandOverTellsTheFormerOwnerWhoKeepsObserving)
{
    Container a("A"), b("B");
    Item* item = new Item;
    item->setOwner(a);
    item->setOwner(b);
    EXPECT_EQ(gEvents, Events{"A changed"});
    EXPECT_EQ(item->owner(), &b);
    EXPECT_TRUE(item->isObservedBy(a));
    EXPECT_TRUE(item->isObservedBy(b));
    gEvents.clear();
    delete item;
    // B, the owner at deletion, hears nothing; A hears of it as the observer it became at the
    // hand-over.
    EXPECT_EQ(gEvents, Events{"A deleted"});
}

TEST_F(OwnershipTest, SettingTheSameOwnerTwiceChangesNothing)
{
    Container a("A");
    Item item;
    item.setOwner(a);
    item.setOwner(a);
    EXPECT_TRUE(gEvents.empty());
    item.addObserver(a);
    // The owner counts as observing through its ownership, so it cannot be removed as an observer,
    // even after an explicit addObserver.
    EXPECT_FALSE(item.removeObserver(a));
    EXPECT_TRUE(item.isObservedBy(a));
    EXPECT_TRUE(item.releaseOwner(a, true));
}

TEST_F(OwnershipTest, ReleaseOwner)
{
    struct Case {
        bool removeFromObservers;
        // With true, A is dropped altogether and hears nothing at deletion; with false it stays an
        // observer and logs "A deleted".
        Events atDeletion;
    } cases[] = {{true, {}}, {false, {"A deleted"}}};
    for (const auto& c : cases) {
        Container a("A"), b("B");
        Item* item = new Item;
        item->setOwner(a);
        gEvents.clear();
        // B is not the owner, so the call is refused and nobody is told.
        EXPECT_FALSE(item->releaseOwner(b, true));
        EXPECT_TRUE(gEvents.empty());
        EXPECT_TRUE(item->releaseOwner(a, c.removeFromObservers));
        EXPECT_EQ(gEvents, Events{"A changed"});
        EXPECT_EQ(item->owner(), nullptr);
        EXPECT_FALSE(item->releaseOwner(a, true));
        EXPECT_EQ(item->isObservedBy(a), !c.removeFromObservers);
        gEvents.clear();
        delete item;
        EXPECT_EQ(gEvents, c.atDeletion);
    }
}

TEST_F(OwnershipTest, RemoveObserverOfAnUnownedObject)
{
    Container x("X");
    Item* item = new Item;
    item->addObserver(x);
    EXPECT_TRUE(item->removeObserver(x));
    EXPECT_FALSE(item->isObservedBy(x));
    delete item;
    EXPECT_TRUE(gEvents.empty());
}

TEST_F(OwnershipTest, ObserverDropsAnItemDeletedElsewhere)
{
    Container owner("A");
    SelfRemover x("X"), y("Y");
    Item* item = new Item;
    owner.add(*item);
    x.add(*item);
    y.add(*item);
    EXPECT_EQ(item->owner(), &owner);
    // The owner deletes it: the observers hear of it and forget it, even
    // though each takes itself out of the list during the walk.
    owner.index.erase(item);
    delete item;
    EXPECT_TRUE(x.index.empty());
    EXPECT_TRUE(y.index.empty());
    // A multiset leaves the order of telling open, yet would still show an observer told twice.
    std::multiset<std::string> heard(gEvents.begin(), gEvents.end());
    EXPECT_EQ(heard, (std::multiset<std::string>{"X deleted", "Y deleted"}));
}

TEST_F(OwnershipTest, ObserverDestroyedFirstIsNotToldLater)
{
    Container owner("A");
    Item* item = new Item;
    owner.add(*item);
    {
        Container x("X");
        // The item already has an owner, so x only observes it, and x's destructor removes the
        // observer instead of deleting the item.
        x.add(*item);
    }
    EXPECT_TRUE(item->isObservedBy(owner));
    gEvents.clear();
    // The owner is not told of the deletion, so its index would keep a dangling pointer for its
    // destructor to delete again.
    owner.index.erase(item);
    delete item;
    EXPECT_TRUE(gEvents.empty());
}

TEST_F(OwnershipTest, FormerOwnerCanStopObservingWhenTold)
{
    Container b("B");
    struct Case {
        const char* what;
        void (*handOver)(Item&, KVTOwner& former, KVTOwner& next);
    } cases[] = {
        {"set owner", [](Item& item, KVTOwner&, KVTOwner& next) { item.setOwner(next); }},
        {"release",
         [](Item& item, KVTOwner& former, KVTOwner&) { item.releaseOwner(former, false); }},
    };
    for (const auto& c : cases) {
        Forgetful a("A");
        Item* item = new Item;
        item->setOwner(a);
        c.handOver(*item, a, b);
        EXPECT_TRUE(a.removed) << c.what;
        EXPECT_FALSE(item->isObservedBy(a)) << c.what;
        // Only the "set owner" case leaves b as owner. Releasing with true also drops b as an
        // observer; the "B changed" this logs is cleared below.
        if (item->owner())
            item->releaseOwner(b, true);
        gEvents.clear();
        delete item;
        EXPECT_TRUE(gEvents.empty()) << c.what;
    }
}

TEST_F(OwnershipTest, ACopyStartsUnownedAndUnobserved)
{
    Container a("A");
    Item item;
    item.setOwner(a);
    Item copy(item);
    EXPECT_EQ(copy.owner(), nullptr);
    EXPECT_FALSE(copy.isObservedBy(a));
    // Assignment, like copy construction, takes over the value without the source's owner.
    copy = item;
    EXPECT_EQ(copy.owner(), nullptr);
}

TEST_F(OwnershipTest, ObserverMayDropALaterObserverDuringTheWalk)
{
    // Members lie in address order, so the killer is told before the victim.
    struct Killer : Container {
        using Container::Container;
        void notifyOwnableDeletion(KVTOwnable& ownable) override
        {
            Container::notifyOwnableDeletion(ownable);
            // The victim must leave the list before it is destroyed, or the walk would go on to a
            // dead observer. Its destructor then finds the item still in its index and calls
            // removeObserver once more, with nothing left to remove.
            ownable.removeObserver(**victim);
            victim->reset();
        }
        std::optional<Container>* victim = nullptr;
    };
    struct Observers {
        Killer killer{"K"};
        std::optional<Container> victim{std::in_place, "V"};
    } observers;
    observers.killer.victim = &observers.victim;

    Container owner("A");
    Item* item = new Item;
    owner.add(*item);
    observers.killer.add(*item);
    observers.victim->add(*item);
    owner.index.erase(item);
    gEvents.clear();
    delete item;
    // No "V deleted" follows: the walk passes over an observer removed after it began.
    EXPECT_EQ(gEvents, Events{"K deleted"});
    EXPECT_FALSE(observers.victim);
}
