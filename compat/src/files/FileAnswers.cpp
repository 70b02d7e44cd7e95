// The file system's answers within one call of the library: while a memo is
// open on this thread, stat and lstat of a path reach the kernel once and
// are answered again from memory. One lstat answers both where the path is
// not a symbolic link (where lstat fails, stat fails the same way); and a
// path found below a folder tells that the folder was one. The memo's span
// also bounds the property-list reader's kept parser.

#include "common/FileAccess.h"
#include "files/FilesInternal.hpp"
#include "plist/PropertyList.hpp"

#include <cerrno>
#include <new>
#include <unordered_map>

namespace {

struct Answer {
    int lstatError = 0;
    struct stat lst {};
    bool haveStat = false;
    int statError = 0;
    struct stat st {};
};

struct Memo {
    std::unordered_map<std::string, Answer> answers;
};

// The kernel's answer; an interrupted call is asked again, so that no
// interruption is remembered as the answer.
int statOnce(const std::string &path, struct stat *st)
{
    return zavcf::restartable([&] { return ::stat(path.c_str(), st); });
}

int lstatOnce(const std::string &path, struct stat *st)
{
    return zavcf::restartable([&] { return ::lstat(path.c_str(), st); });
}

// This thread's memo and how deep its Begins nest: a call of the library
// runs on one thread, and its Call opens and closes the span.
thread_local int tDepth = 0;
thread_local Memo *tMemo = nullptr;

// The path's entry, asked of the kernel when new; NULL without a memo (or
// when it cannot grow).
Answer *answerFor(const std::string &path)
{
    if (!tMemo) return nullptr;
    try {
        auto [it, added] = tMemo->answers.try_emplace(path);
        Answer &a = it->second;
        if (added) {
            a.lstatError = lstatOnce(path, &a.lst) == 0 ? 0 : errno;
            if (a.lstatError != 0 || !S_ISLNK(a.lst.st_mode)) {
                a.haveStat = true;
                a.statError = a.lstatError;
                a.st = a.lst;
            }
        }
        return &a;
    } catch (const std::bad_alloc &) {
        return nullptr;
    }
}

int give(int error, const struct stat &from, struct stat *to)
{
    if (error != 0) {
        errno = error;
        return -1;
    }
    *to = from;
    return 0;
}

} // namespace

namespace zavfs {

int statPath(const std::string &path, struct stat *st)
{
    Answer *a = answerFor(path);
    if (!a) return statOnce(path, st);
    if (!a->haveStat) {
        a->statError = statOnce(path, &a->st) == 0 ? 0 : errno;
        a->haveStat = true;
    }
    return give(a->statError, a->st, st);
}

int lstatPath(const std::string &path, struct stat *st)
{
    Answer *a = answerFor(path);
    if (!a) return lstatOnce(path, st);
    return give(a->lstatError, a->lst, st);
}

bool walkedAsFolder(const std::string &path, std::string_view below)
{
    if (!tMemo) return false;
    try {
        auto it = tMemo->answers.find(joinPath(path, below));
        return it != tMemo->answers.end() && it->second.lstatError == 0;
    } catch (const std::bad_alloc &) {
        return false;
    }
}

void forgetFileAnswers()
{
    if (tMemo) tMemo->answers.clear();
}

} // namespace zavfs

void ZAVCompatFileAnswersBegin(void)
{
    // Without memory for a memo the calls ask the kernel, as without one.
    if (tDepth++ > 0) return;
    tMemo = new (std::nothrow) Memo;
    // The call's small property lists share one parser.
    zavcf::plist::keepSpareParser(true);
}

void ZAVCompatFileAnswersEnd(void)
{
    if (tDepth == 0 || --tDepth > 0) return;
    delete tMemo;
    tMemo = nullptr;
    zavcf::plist::keepSpareParser(false);
}

int ZAVCompatStat(const char *path, struct stat *st)
{
    if (!path || !st) {
        errno = EINVAL;
        return -1;
    }
    try {
        return zavfs::statPath(path, st);
    } catch (const std::bad_alloc &) {
        // Without memory for the question the kernel is asked, as without
        // a memo.
        return zavcf::restartable([&] { return ::stat(path, st); });
    }
}
