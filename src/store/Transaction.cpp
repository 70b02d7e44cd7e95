// The writer transaction: the writers' lock, the load for writing and the
// save, in that order, for every routine that changes the store.
#include "store/Store.hpp"

#include <utility>

zav::WriterTransaction::WriterTransaction(GotoLine failed)
{
    if (!lock_.held()) {
        failed.write();
        return;
    }
    // A load for writing gives a tree with mutable containers; its values
    // are replaced, never changed in place.
    root_.reset(const_cast<CFMutableDictionaryRef>(ZAVRootCopyFromFile(kLoadForWriting, nullptr)));
    if (!root_) {
        failed.write();
        return;
    }
    open_ = true;
}

zav::WriterTransaction::WriterTransaction(ReadThenWrite, GotoLine failed)
{
    if (!lock_.held()) {
        failed.write();
        return;
    }
    if (Call *call = sharingCall()) {
        readThenWrite_ = call;
        previousReadThenWrite_ = std::exchange(call->readThenWrite, true);
    }
    open_ = true;
}

zav::WriterTransaction::~WriterTransaction()
{
    if (!readThenWrite_) return;
    readThenWrite_->readThenWrite = previousReadThenWrite_;
    // A tree the write did not take goes with the transaction.
    if (!previousReadThenWrite_) readThenWrite_->readForWrite = {};
}

bool zav::WriterTransaction::save(GotoLine failed)
{
    return save(root_.get(), failed);
}

bool zav::WriterTransaction::save(CFDictionaryRef replacement, GotoLine failed)
{
    if (!open_ || incomplete()) return false;
    if (ZAVRootSaveToFile(replacement)) return true;
    failed.write();
    return false;
}
