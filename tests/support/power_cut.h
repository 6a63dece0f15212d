// power_cut.h - the states of /var/db that a power cut may leave while a
// call changes the store: a recorder of the call's file-system operations
// and an explorer of the states each point of that sequence may leave.
//
// The recorder watches the test program's own system calls (the
// interposition of fault_injection.h, through which the library's calls and
// the platform's file_copy() pass): open and create, write and pwrite with
// their offsets and data, ftruncate, fsync and fdatasync, fchmod and chmod,
// unlink, rename, and the fsync of the directory itself.  It keeps its own map of names to
// files, so the operations it hands over speak of names in /var/db and of
// files (inodes), not of descriptors.
//
// The persistence model: a power cut after any operation of the sequence
// leaves, for each file,
//  - what its last completed fsync covered (content, length and mode), or
//    what it held when recording began, which counts as durable;
//  - each of its later writes, in pieces of the blocks it touches (4 KiB
//    by default; 512 bytes, a sector, to see that nothing relies on a
//    larger unit being written whole), and each of its later truncations,
//    lost or kept in any combination
//    (the kept ones applied in their order; a gap reads as zero bytes, as a
//    block that never reached the disk reads past the old end of a file);
//  - each mode change since its last fsync lost or kept;
// and, for each name in /var/db (or in a folder in it), the file it named
// when its directory was last synced, or any file (or none) it named after an operation since:
// a name created or removed since the last sync of its directory may or
// may not exist.  A file's fsync covers its content and mode, not its
// name; its fdatasync its content alone (a mode change since stays
// pending).  Names are chosen one by one, so a rename may also leave its old
// name gone and its new one still naming the old file: stricter than what
// POSIX promises for a rename.
//
// The explorer forms every such state at every point of the sequence (from
// before the first operation to after the last), drops the duplicates and
// hands each distinct state to the caller.  Where the combinations of one
// point exceed a cap, it takes the cap's number of them instead: for each
// choice of names the states with every piece kept and with every piece
// lost, and the rest drawn at random with a seed fixed by the point.
// Asked for the last point alone, it forms the states that a power cut may
// leave once the call has returned: what the caller was told must hold in
// each of them.
//
// A call that fails is recorded like any other: the recorder sees the calls
// that succeeded (a failing write's stored part included), so the states
// of an error path, such as a copy-back that fails and puts the old content
// back, are explored the same way.
#ifndef ORVEX_TEST_POWER_CUT_H
#define ORVEX_TEST_POWER_CUT_H

#include "fault_injection.h"

#include <cstddef>
#include <functional>
#include <map>
#include <string>
#include <sys/types.h>
#include <vector>

namespace orvex::test::power_cut {

// A file in /var/db as a state holds it.
struct File {
    std::string content;
    mode_t mode = 0600;
    bool operator==(const File &) const = default;
};
// The files of /var/db by name (without the directory), and those of a
// folder in it as "folder/name" (the folder itself is taken to be there,
// durably: a state made of it creates it).
using Dir = std::map<std::string, File>;

// Reads /var/db as it is now (regular files only).
Dir snapshot();
// Makes /var/db hold exactly `dir`, with each file's mode.
void materialize(const Dir &dir);
// The files of `dir`, for a message.
std::string describe(const Dir &dir);

// One operation on /var/db, as the recorder saw it.
struct Op {
    enum class Kind { create, write, truncate, chmod, fsync, datasync, dir_sync, unlink, rename };
    Kind kind;
    std::string name{};   // the name concerned, or the file's name when it was opened
    std::string to{};     // rename: the new name
    int file = -1;        // create, write, truncate, chmod, fsync
    off_t offset = 0;     // write: where; truncate: the length
    std::string data{};   // write
    mode_t mode = 0;      // create, chmod
    std::string text() const;
};

// The recording: the directory when it began and the operations since.
struct Recording {
    Dir initial;
    std::map<std::string, int> initial_files; // name -> file
    std::vector<Op> ops;
};

// Records the file-system operations on /var/db of everything that runs
// between start() and stop().
class Recorder : public FsObserver {
public:
    void start();
    Recording stop();
    void seen(const FsCall &call) override;

private:
    void opened(const FsCall &call);
    void add(Op op) { rec_.ops.push_back(std::move(op)); }

    Recording rec_;
    std::map<std::string, int> names_; // what each name binds now
    struct Open {
        int file;         // -1: the directory /var/db itself
        std::string name; // the name it was opened under
    };
    std::map<int, Open> fds_;
    int next_file_ = 0;
};

// The state that the whole sequence leaves without a power cut.
Dir final_state(const Recording &rec);

struct Explored {
    size_t points = 0;       // crash points: every operation and the start
    size_t combinations = 0; // combinations formed over all points
    size_t states = 0;       // distinct states handed to the visitor
    bool sampled = false;    // whether a point's combinations were capped
};

struct Settings {
    size_t cap = 4096;      // combinations formed at one point (0: no bound)
    off_t piece = 4096;     // the unit in which a write is kept or lost
    bool last_only = false; // only the point after the last operation
};

using Visit = std::function<void(const Dir &state, const std::string &how)>;

// Hands every distinct state to `visit`, with how it came about.
Explored explore(const Recording &rec, const Settings &settings, const Visit &visit);
inline Explored explore(const Recording &rec, size_t cap, const Visit &visit)
{
    return explore(rec, Settings{.cap = cap}, visit);
}

} // namespace orvex::test::power_cut

#endif
