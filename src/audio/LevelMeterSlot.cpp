#include "audio/LevelMeterSlot.h"

#include <QObject>
#include <QThread>

namespace {
// Stands in the slot while a block borrows the levels; never fed.
class BorrowedMark : public LevelMeter
{
public:
    void process(const int16_t*, int, int) override { }
};
BorrowedMark borrowedMark;
LevelMeter* const borrowed = &borrowedMark;
} // namespace

LevelMeterSlot::~LevelMeterSlot()
{
    set(std::shared_ptr<LevelMeter>());
}

void LevelMeterSlot::set(QObject* object)
{
    const auto* source = dynamic_cast<const LevelMeterSource*>(object);
    set(source ? source->levelMeter() : std::shared_ptr<LevelMeter>());
}

void LevelMeterSlot::set(std::shared_ptr<LevelMeter> meter)
{
    // Only a slot that holds no borrowed mark changes hands: a block that has
    // the levels puts them back with a plain store, which nothing overwrites.
    LevelMeter* expected = current.load(std::memory_order_seq_cst);
    for (;;) {
        if (expected == borrowed) {
            QThread::yieldCurrentThread();
            expected = current.load(std::memory_order_seq_cst);
            continue;
        }
        if (current.compare_exchange_weak(expected, meter.get(), std::memory_order_seq_cst))
            break;
    }
    // No block holds the previous levels now, and none can take them again.
    owner = std::move(meter);
}

void LevelMeterSlot::process(const int16_t* samples, int frames, int channels)
{
    if (current.load(std::memory_order_relaxed) == nullptr)
        return;
    LevelMeter* meter = current.exchange(borrowed, std::memory_order_seq_cst);
    if (meter == borrowed)
        return; // another thread feeds them right now; its store puts them back
    if (meter)
        meter->process(samples, frames, channels);
    current.store(meter, std::memory_order_seq_cst);
}
