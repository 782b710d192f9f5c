#pragma once
// Per-thread flags by which a scan asks the folder listing not to open archives, and learns
// whether it passed over ZIP archives that a full listing would have split into chapters.
namespace kavrel::library {

// Set by the scanner; the folder listing then treats every archive as one chapter.
extern thread_local bool SHALLOW_SCAN;
// Set by the folder listing in shallow mode when it passed over a ZIP archive; never cleared here.
extern thread_local bool SHALLOW_SAW_EXPANDABLE;

// Shallow listing on this thread for the scope's life: clears SHALLOW_SAW_EXPANDABLE and sets
// SHALLOW_SCAN, which is cleared again on every way out.
class ShallowScanScope {
public:
    ShallowScanScope();
    ~ShallowScanScope();
    ShallowScanScope(const ShallowScanScope&) = delete;
    ShallowScanScope& operator=(const ShallowScanScope&) = delete;

    // A listing in this scope passed over a ZIP archive.
    bool saw_expandable() const;
};

}  // namespace kavrel::library
