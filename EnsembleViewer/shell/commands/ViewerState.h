#pragma once

// The control's state record: one lock and one flag word (other modules
// reach it through the control). Any thread. The word is changed only under
// the lock; a read takes it as it stands, without the lock: the loading
// thread asks it several times a section while the user-interface thread
// asks it too. A step that tests and then changes holds the lock.

#include <atomic>
#include <cstdint>
#include <mutex>

// Bits 0 and 1: a document or a section load is in progress.
constexpr std::uint32_t OvViewerDocumentLoading = 0x1;
constexpr std::uint32_t OvViewerSectionLoading = 0x2;
constexpr std::uint32_t OvViewerAborting = 0x4;
constexpr std::uint32_t OvViewerClosing = 0x8;
constexpr std::uint32_t OvViewerDocumentReady = 0x10;
constexpr std::uint32_t OvViewerSectionLoaded = 0x20;
constexpr std::uint32_t OvViewerWindowReady = 0x40;
// 0x80 and 0x1000 are set together while the print dialog or a shell
// print runs.
constexpr std::uint32_t OvViewerPrintDialog = 0x80;
constexpr std::uint32_t OvViewerBusy = 0x100;
constexpr std::uint32_t OvViewerPrintCancel = 0x200;
constexpr std::uint32_t OvViewerPaperTiles = 0x400;
constexpr std::uint32_t OvViewerPrintDialogRunning = 0x1000;
constexpr std::uint32_t OvViewerSuppressActivation = 0x2000;
constexpr std::uint32_t OvViewerPasswordDialog = 0x4000;
// The control window was destroyed: nothing is posted to it any more.
constexpr std::uint32_t OvViewerShuttingDown = 0x8000;
constexpr std::uint32_t OvViewerPasswordCancelled = 0x10000;
// SourcePath put is running.
constexpr std::uint32_t OvViewerOpening = 0x20000;

class ViewerState {
public:
    std::uint32_t word() const noexcept { return _word.load(std::memory_order_acquire); }
    bool test(std::uint32_t bits) const { return (word() & bits) != 0; }
    void set(std::uint32_t bits)
    {
        std::lock_guard<std::recursive_mutex> hold(_lock);
        _word.store(_word.load(std::memory_order_relaxed) | bits, std::memory_order_release);
    }
    void clear(std::uint32_t bits)
    {
        std::lock_guard<std::recursive_mutex> hold(_lock);
        _word.store(_word.load(std::memory_order_relaxed) & ~bits, std::memory_order_release);
    }
    // For read-modify-write steps of several fields.
    std::recursive_mutex& lock() const noexcept { return _lock; }

private:
    mutable std::recursive_mutex _lock;
    std::atomic<std::uint32_t> _word{0};
};
