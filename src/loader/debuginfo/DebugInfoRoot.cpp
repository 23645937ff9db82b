#include "loader/debuginfo/DebugInfoRoot.h"

namespace DebugInfoDB {

void SymbolLists::AddFunction(const SymbolInfo& record) {
    functions_.push_back(record);
    dirty_ = true;
    cachedPosition_ = 0;
}

void SymbolLists::AddSection(const SymbolInfo& record) {
    sections_.push_back(record);
    dirty_ = true;
    cachedPosition_ = 0;
}

void SymbolLists::AdjustQuillFunctions() {
    for (SymbolInfo& function : functions_) {
        if (function.start & 1) {
            --function.start;
            --function.end;
        }
    }
}

}  // namespace DebugInfoDB
