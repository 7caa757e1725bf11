// DataFile: the data file and its next version beside it, which takes its place in one step
// (a rename after the spare copy is marked and given the old one's owner and attributes), so that
// the data file is whole at every instant.

#ifndef NMSORT_DATAFILE_H
#define NMSORT_DATAFILE_H

#include "folderlock.h"
#include "myfile.h"
#include "status.h"

#include <cstdint>
#include <string>
#include <sys/stat.h>
#include <sys/types.h>
#include <vector>

// The data file of a sort or a generation, and its next version.
//
// The next version is written beside the data file, under kSpareName in the data file's own
// folder, and replace() then puts it in the data file's place in one step. So at every instant
// the data file is whole: the version before a pass that writes it, or the one after. The
// version it replaces becomes the next one, whose blocks the next pass writes over, when no one
// else holds it open (a reader that opened the data file before keeps reading the version it
// opened); otherwise, or where the file system cannot exchange two names, it is removed and the
// next version made anew.
//
// A symbolic link is followed to the file itself, beside which the next versions are made. The
// data file, its next version and its folder are locked (flock) while this object holds them,
// so a second sort or generation of the same file, under whatever name, fails at once. Every
// file this object makes bears the marks of a spare copy of the data file (kSpareMark,
// kElementsMark once known) from the moment it has its name, until it becomes the data file.
class DataFile {
public:
    DataFile() = default;
    DataFile(const DataFile &) = delete;
    DataFile &operator=(const DataFile &) = delete;
    // Lets go of the files and locks; removes nothing.
    ~DataFile() = default;

    // For a sort: `name` must be a regular file that can be read and written, with no other
    // name (hard link), whose name is not one the engine keeps for its own files (isReservedName).
    // Locks its folder, unless `locks` holds it already, and the file itself. `verb` names the
    // work in messages ("cannot sort ...").
    Status openForSort(const std::string &name, const FolderLock &locks, const std::string &verb = "sort");
    // For reading only (recover): `name` must be a regular file that can be read; locked as above.
    Status openForReading(const std::string &name, const FolderLock &locks, const std::string &verb);
    // For a generation: `name` need not exist; when it does, it must be a regular file that can
    // be written, with no other name, or something else than a regular file (a device, a FIFO),
    // which a generation writes directly (isSpecial). Locks as openForSort does.
    Status openForWrite(const std::string &name, const FolderLock &locks);

    // True when the file exists (as a regular file, or isSpecial).
    bool exists() const { return current_.isOpen() || special; }
    // True when the file is a device, a FIFO or anything else than a regular file, or a name
    // for a descriptor the program was given ("/dev/stdout", "/dev/fd/3").
    bool isSpecial() const { return special; }
    // That descriptor, or -1.
    int inheritedDescriptor() const { return inherited; }
    // True when current() can be read (after openForSort).
    bool readable() const { return forReading; }

    // The data file, held open (for reading and writing after openForSort).
    MyFile &current() { return current_; }
    // The next version; made by prepareNext.
    MyFile &next() { return next_; }
    // Makes the next version, empty, unless there is one: with the data file's owner, group,
    // permission bits and extended attributes (keepAttributes), or, for a new file, what its
    // folder gives any new file (the umask, or its default access control list). Fails, removing it, where the process cannot give it all of them: the work must then
    // not begin, since the data file would lose them.
    Status prepareNext();
    // Puts the next version, written and closed, in the data file's place in one step, after
    // giving it the data file's attributes as they are now and checking that both names still
    // lead to the files this object holds. With `sync`, the next version is flushed to the disk
    // first, and the folder after. With `keepPrevious`, the version it replaces becomes the next
    // one where the file system can exchange two names; otherwise it is removed. Where the file
    // system cannot exchange them, the data file's own file takes a second name (kPreviousName)
    // first, on the file system itself, so that a file saved under the data file's name before
    // that instant keeps its place and the replace fails; only one saved between that instant
    // and the rename that follows it is lost.
    Status replace(bool sync, bool keepPrevious = true);
    // Removes the next version, if there is one and it is still under its name.
    Status removeNext();
    // A spare copy that replace() could not remove once the new version had taken the data file's
    // place (a failed removal), or Ok. The work is done; the next one removes it. Until then no
    // next version can be made.
    const Status &leftOver() const { return leftBehind; }
    // For a sort: true when nothing at all has changed the data file since this object last left
    // it: neither its size, nor its time of last change, nor that of its last status change, which
    // moves with any write or change of attributes and cannot be set back.
    bool untouchedSinceSeen() const;
    // What is said of spare copies that stay because they could not be removed: `left` (shown
    // names) and the first reason; the next sort or generation of the file removes them. Empty
    // when there are none.
    std::string leftNote(const std::vector<std::string> &left, const std::string &reason) const;
    // Ok for work on the data file that is done (`done`: "is sorted", "is written"), with that
    // note as its message when spare copies stay; else, when the marks of a spare copy could not
    // be taken off the data file in the last replace, with a note of that.
    Status doneButLeft(const std::string &done, const std::vector<std::string> &left, const std::string &reason) const;
    // Lets go of both files; a failure to close the data file, when it was written, is returned.
    Status release();
    // Why a sort stops when another program has written the data file while it ran: the sorted
    // version would take the place of what that program wrote.
    static const char *const kChangedMeanwhile;
    // Why a sort stops, or does not start, when another program holds the data file open for
    // writing: that program would go on writing the version replaced, which no name leads to.
    static const char *const kWrittenElsewhere;
    // The number of elements of every version of the data file, once a sort has counted them:
    // the marks of its spare copies say it from then on.
    void setElementCount(std::int64_t elements);
    std::int64_t elementCount() const { return elements; }

    // The name as the caller gave it, and the full name of the file itself, which the marks carry.
    const std::string &name() const { return givenName; }
    const std::string &realName() const { return fullName; }
    // The next version's name as a person would write it ("sub/nmsort_next").
    const std::string &nextName() const { return spareShown; }
    // The data file's folder, open.
    int folder() const { return folderFd.get(); }

    // Whether replace() exchanges the two names where the file system can; tests turn it off to
    // check the other way.
    static void useExchange(bool exchange);

private:
    // An owned descriptor.
    class Descriptor {
    public:
        Descriptor() = default;
        Descriptor(const Descriptor &) = delete;
        Descriptor &operator=(const Descriptor &) = delete;
        ~Descriptor() { reset(); }
        int get() const { return fd; }
        void reset(int value = -1);

    private:
        int fd = -1;
    };

    // Finds the folder and the name of the file itself and opens the folder; `verb` for messages.
    // With `replacing`, refuses a folder in which no name can be replaced.
    Status locate(const std::string &verb, bool mustExist, bool replacing);
    // Checks what was opened as the data file (with no other name, when `alone`) and locks it
    // and its folder.
    Status settle(const std::string &verb, int fd, const FolderLock &locks, bool alone);
    // True when `baseName` in the data file's folder is the file open as `fd`.
    bool isUnder(const std::string &baseName, int fd) const;
    // Opens `name` (flags: O_RDWR or O_RDONLY), refusing anything but a regular file.
    Status openExisting(const std::string &name, int flags, const std::string &verb, const FolderLock &locks);
    // The steps of replace: a first version where there was none; the exchange of the two names;
    // the rename over the data file where they cannot be exchanged; the folder to the disk.
    Status placeNew(bool sync);
    Status exchangeVersions(bool sync, bool keepPrevious, bool &settled);
    Status renameOver(bool sync);
    Status syncFolder(bool sync) const;
    // Gives the next version the data file's owner, group, permission bits and extended
    // attributes as they are now; a new file keeps what it was made with.
    Status passAttributes(bool toBeWritten = false);
    // Why a replace failed with `error`: its words, or what the data file's or its folder's
    // flags say (immutable, append-only) where it is not permitted.
    std::string replaceFailure(int error) const;
    // After a rename that put another file in the data file's place: keeps the replaced version's
    // elements under its second name (`linked`) or in a new spare copy, and says so in the
    // failure it returns.
    Status keepReplaced(bool linked);

    std::string givenName;
    std::string fullName;
    std::string baseName;
    std::string spareShown;
    std::string previousShown;
    // The work, for messages: "sort", "write"...
    std::string verb;
    Descriptor folderFd;
    FolderLock folderLock;
    MyFile current_;
    MyFile next_;
    bool special = false;
    int inherited = -1;
    bool forReading = false;
    bool canExchange = true;
    std::int64_t elements = -1;
    Status leftBehind;
    // The failure to take the marks of a spare copy off the version that took the data file's
    // place last, or Ok; the next sort or generation of the file takes them off.
    Status marksLeft;
    void unmarkData(MyFile &file);
    // For a sort: the data file's size and time of last change as this object last left it.
    // replace() fails when another program has written it since.
    bool watching = false;
    struct stat seen {};
    void noteSeen();
    // True when another program has written the data file (its size or time of last change
    // moved) since this object last left it.
    bool writtenSinceSeen() const;
};

// The descriptor a name such as "/dev/stdout", "/dev/fd/3" or "/proc/self/fd/3" stands for, or -1.
int descriptorNamed(const std::string &name);

// Reads every element of a file, through `file`, from its start to its end: Ok, or the failure
// (a token that is not a whole number within 32 bits, with its place, or a read error). Counts
// the elements into `elements` when given.
Status readWhole(MyFile &file, std::int64_t *elements = nullptr);

// Creates `baseName` in the folder `folder` (a descriptor, or AT_FDCWD) and holds it in `file`,
// marked as a spare copy of the data file whose full name is `dataName` (with `elements`, when
// not negative) from the first instant it bears its name: made unnamed, marked, then linked,
// where the file system allows; else created with O_EXCL, then marked. `mode` is the mode asked
// of open, which the umask or the folder's default access control list narrows. Fails with
// EEXIST's message when the name is taken by anything.
Status createSpare(MyFile &file, int folder, const std::string &baseName, const std::string &dataName,
                   std::int64_t elements, mode_t mode = 0600);
// Sets, or removes, the marks of a spare copy on a held file. The removal returns the first
// error, or 0 (a mark that is not there, or a file system without such marks, is no error).
void markSpare(MyFile &file, const std::string &dataName, std::int64_t elements);
int unmarkSpare(MyFile &file);

#endif
