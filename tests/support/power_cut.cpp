// power_cut.cpp - the recorder of a call's file-system operations on
// /var/db and the explorer of the states a power cut may leave (the model
// is described in power_cut.h).
#include "power_cut.h"

#include <algorithm>
#include <cstring>
#include <dirent.h>
#include <fcntl.h>
#include <fstream>
#include <random>
#include <set>
#include <sstream>
#include <sys/stat.h>
#include <unistd.h>

namespace orvex::test::power_cut {

namespace {

// Turns observed system calls on /var/db into a list of numbered operations, then replays that
// list to form the directory states a power cut could leave. The Recorder takes a snapshot,
// becomes the observer and translates paths and descriptors into file ids, so that an operation
// follows a file and not its name. The Model applies the operations one by one and keeps, for
// files and for names apart, what is durable and what is still open. After each operation
// explore() hands the open choices to a Point, which builds concrete states, and passes each state
// not met before to the visitor. snapshot(), materialize() and describe() move such states between
// disk, memory and messages.
constexpr char kDirPath[] = "/var/db";

// A file that cannot be opened reads as an empty string, the same as an empty file.
std::string read_whole(const std::string &path)
{
    std::ifstream in(path, std::ios::binary);
    std::stringstream ss;
    ss << in.rdbuf();
    return ss.str();
}

// The name in /var/db that `path` stands for, a file of /var/db or of a
// folder in it ("folder/file"); empty for any other path.
std::string name_in_dir(const char *path)
{
    // Length without the terminating NUL. The character after the prefix must be a slash, so
    // "/var/dbx" does not pass as a path in /var/db.
    const size_t n = sizeof kDirPath - 1;
    if (!path || std::strncmp(path, kDirPath, n) != 0 || path[n] != '/' || path[n + 1] == '\0')
        return {};
    std::string name(path + n + 1);
    const size_t slash = name.find('/');
    if (slash == std::string::npos)
        return name;
    // One folder level is the limit: "/var/db/a/b" gives "a/b", while "/var/db/a/", "/var/db//x"
    // and "/var/db/a/b/c" give the empty string.
    if (slash == 0 || slash + 1 == name.size() || name.find('/', slash + 1) != std::string::npos)
        return {};
    return name;
}

// The folder `name` is in: "" for /var/db itself.
std::string folder_of(const std::string &name)
{
    const size_t slash = name.find('/');
    return slash == std::string::npos ? std::string() : name.substr(0, slash);
}

// Whether `path` is /var/db (`folder` "") or a folder in it, as a directory.
bool is_dir_path(const char *path, std::string &folder)
{
    if (!path)
        return false;
    if (!std::strcmp(path, kDirPath) || !std::strcmp(path, "/var/db/")) {
        folder.clear();
        return true;
    }
    const std::string name = name_in_dir(path);
    // lstat() does not follow links, so a symbolic link to a directory does not count as a folder.
    struct stat st;
    if (name.empty() || name.find('/') != std::string::npos || ::lstat(path, &st) != 0 || !S_ISDIR(st.st_mode))
        return false;
    folder = name;
    return true;
}

// Keeps text on one line for messages: a newline becomes \n, and other bytes outside 32 to 126
// become two hex digits, so a tab shows as \x09.
std::string printable(const std::string &s)
{
    std::string out;
    for (size_t i = 0; i < s.size(); ++i) {
        unsigned char c = static_cast<unsigned char>(s[i]);
        if (c == '\n')
            out += "\\n";
        else if (c < 32 || c > 126)
            out += "\\x" + std::string(1, "0123456789abcdef"[c >> 4]) + "0123456789abcdef"[c & 15];
        else
            out += static_cast<char>(c);
    }
    return out;
}

} // namespace

// ---- the directory --------------------------------------------------------

namespace {

// Adds the regular files of one folder to `dir`, keyed by their name relative to /var/db. A folder
// that cannot be opened adds nothing. Folders are entered from the top level alone (empty prefix),
// which matches the one level that name_in_dir() accepts; symbolic links and other special files
// are left out.
void read_folder(Dir &dir, const std::string &prefix)
{
    const std::string folder = prefix.empty() ? std::string(kDirPath) : std::string(kDirPath) + "/" + prefix;
    DIR *d = ::opendir(folder.c_str());
    if (!d)
        return;
    while (struct dirent *e = ::readdir(d)) {
        if (!std::strcmp(e->d_name, ".") || !std::strcmp(e->d_name, ".."))
            continue;
        const std::string name = prefix.empty() ? std::string(e->d_name) : prefix + "/" + e->d_name;
        const std::string path = std::string(kDirPath) + "/" + name;
        struct stat st;
        if (::lstat(path.c_str(), &st) != 0)
            continue;
        if (S_ISREG(st.st_mode))
            dir[name] = {read_whole(path), static_cast<mode_t>(st.st_mode & 07777)};
        else if (S_ISDIR(st.st_mode) && prefix.empty())
            read_folder(dir, name);
    }
    ::closedir(d);
}

} // namespace

Dir snapshot()
{
    Dir dir;
    read_folder(dir, "");
    return dir;
}

// Makes the regular files under /var/db those of `dir`. Present files are unlinked first, so that
// names missing from `dir` do not linger; folders stay, even when they end up empty.
void materialize(const Dir &dir)
{
    for (const auto &[name, file] : snapshot()) {
        (void)file;
        ::unlink((std::string(kDirPath) + "/" + name).c_str());
    }
    for (const auto &[name, file] : dir) {
        std::string path = std::string(kDirPath) + "/" + name;
        // A folder that exists already makes mkdir() fail, which does not matter here.
        if (const std::string folder = folder_of(name); !folder.empty())
            ::mkdir((std::string(kDirPath) + "/" + folder).c_str(), 0700);
        // The temporary stream is flushed and closed at the end of this statement. The mode is set
        // afterwards, because the umask shapes the mode of a new file and a read-only mode set
        // earlier could stop the write.
        std::ofstream(path, std::ios::binary | std::ios::trunc) << file.content;
        ::chmod(path.c_str(), file.mode);
    }
}

std::string describe(const Dir &dir)
{
    std::string out;
    for (const auto &[name, file] : dir) {
        char mode[8];
        std::snprintf(mode, sizeof mode, "%04o", static_cast<unsigned>(file.mode));
        // Long files by their ends: padding sits at the start.
        const std::string &c = file.content;
        // Up to 400 bytes are shown whole. Of a longer file the first 80 and last 240 bytes are
        // shown, so one of 1000 bytes loses the 680 in the middle; the size printed before the
        // text is still the full one.
        std::string text = c.size() <= 400 ? printable(c) : printable(c.substr(0, 80)) + "..." + printable(c.substr(c.size() - 240));
        out += "  " + name + " (" + mode + ", " + std::to_string(c.size()) + " bytes): \"" + text + "\"\n";
    }
    return out.empty() ? "  (empty)\n" : out;
}

// One line for messages. `offset` has two uses: the position of a write and the new length of a
// truncate.
std::string Op::text() const
{
    char m[8];
    std::snprintf(m, sizeof m, "%04o", static_cast<unsigned>(mode));
    switch (kind) {
    case Kind::create:
        return "create " + name + " " + m;
    case Kind::write:
        return "write " + name + " @" + std::to_string(offset) + " +" + std::to_string(data.size());
    case Kind::truncate:
        return "truncate " + name + " to " + std::to_string(offset);
    case Kind::chmod:
        return "chmod " + name + " " + m;
    case Kind::fsync:
        return "fsync " + name;
    case Kind::datasync:
        return "fdatasync " + name;
    case Kind::dir_sync:
        return name.empty() ? "fsync /var/db" : "fsync /var/db/" + name;
    case Kind::unlink:
        return "unlink " + name;
    case Kind::rename:
        return "rename " + name + " " + to;
    }
    return "?";
}

// ---- the recorder ---------------------------------------------------------

void Recorder::start()
{
    // The snapshot is taken and the ids are given out before the observer is set, so the first
    // reported call already finds complete tables and the recorder's own reading is not part of
    // the recording.
    rec_ = {};
    rec_.initial = snapshot();
    names_.clear();
    fds_.clear();
    next_file_ = 0;
    for (const auto &[name, file] : rec_.initial) {
        (void)file;
        // The id of a starting file is kept in the recording too, as the Model has to tie the
        // starting content to the ids used by the operations.
        rec_.initial_files[name] = next_file_;
        names_[name] = next_file_++;
    }
    set_observer(this);
}

Recording Recorder::stop()
{
    // Detaches first, then moves the recording out; start() must run again before the next
    // recording.
    set_observer(nullptr);
    return std::move(rec_);
}

void Recorder::opened(const FsCall &call)
{
    // A directory's descriptor is stored with file id -1 and the folder's name. seen() later uses
    // the -1 to tell a directory sync from a file's fsync.
    if (std::string folder; is_dir_path(call.path, folder)) {
        fds_[call.fd] = {-1, folder};
        return;
    }
    const std::string name = name_in_dir(call.path);
    if (name.empty())
        return;
    auto bound = names_.find(name);
    // A name created by this call gets a fresh id even if the table still binds it. So does a name
    // the table does not know, which is then recorded as a create.
    if (call.created || bound == names_.end()) {
        struct stat st;
        // Reads the mode from disk because the umask may have changed what open() was given.
        // lstat() is not among the calls reported to the observer, so this does not lead back into
        // seen().
        mode_t mode = ::lstat(call.path, &st) == 0 ? static_cast<mode_t>(st.st_mode & 07777) : 0;
        int file = next_file_++;
        add({.kind = Op::Kind::create, .name = name, .file = file, .mode = mode});
        names_[name] = file;
        fds_[call.fd] = {file, name};
        return;
    }
    fds_[call.fd] = {bound->second, name};
    // Needed only for a file that existed: a fresh one starts out empty in the Model.
    if (call.flags & O_TRUNC)
        add({.kind = Op::Kind::truncate, .name = name, .file = bound->second, .offset = 0});
}

// Handles calls in two groups: those that name a path are looked up in names_, and those that take
// a descriptor in fds_. Calls that match neither table concern files elsewhere and are dropped;
// reads fall through to the default and record nothing.
void Recorder::seen(const FsCall &call)
{
    using K = FsCall::Kind;
    if (call.kind == K::open) {
        opened(call);
        return;
    }
    if (call.kind == K::unlink || call.kind == K::chmod || call.kind == K::rename) {
        const std::string name = name_in_dir(call.path);
        auto bound = names_.find(name);
        if (name.empty() || bound == names_.end())
            return;
        if (call.kind == K::chmod) {
            add({.kind = Op::Kind::chmod, .name = name, .file = bound->second, .mode = call.mode & 07777});
        } else if (call.kind == K::unlink) {
            // Only the name goes. Descriptors in fds_ keep the file's id, so later writes through
            // them are still recorded for the same file.
            add({.kind = Op::Kind::unlink, .name = name});
            names_.erase(bound);
        } else {
            const std::string to = name_in_dir(call.to);
            if (to.empty())
                return;
            add({.kind = Op::Kind::rename, .name = name, .to = to});
            // The id moves to the new name, and a file that had that name before loses it.
            // Descriptors opened under the old name go on showing that name in messages, while the
            // id decides which file changes.
            names_[to] = bound->second;
            names_.erase(name);
        }
        return;
    }
    auto open = fds_.find(call.fd);
    if (call.kind == K::dup) {
        // The new descriptor shares the file id, so a write or sync through either one counts for
        // the same file.
        if (auto from = fds_.find(call.from_fd); from != fds_.end())
            fds_[call.fd] = from->second;
        return;
    }
    if (open == fds_.end())
        return;
    const Open o = open->second;
    switch (call.kind) {
    case K::close:
        fds_.erase(open);
        break;
    case K::write:
        // The bytes are copied, since the operation is replayed after the call's buffer may have
        // been reused.
        if (o.file >= 0)
            add({.kind = Op::Kind::write, .name = o.name, .file = o.file, .offset = static_cast<off_t>(call.offset),
                 .data = std::string(static_cast<const char *>(call.data), call.length)});
        break;
    case K::ftruncate:
        if (o.file >= 0)
            add({.kind = Op::Kind::truncate, .name = o.name, .file = o.file, .offset = static_cast<off_t>(call.offset)});
        break;
    case K::fdatasync:
        if (o.file >= 0)
            add({.kind = Op::Kind::datasync, .name = o.name, .file = o.file});
        break;
    case K::fsync:
        if (o.file >= 0)
            add({.kind = Op::Kind::fsync, .name = o.name, .file = o.file});
        else
            add({.kind = Op::Kind::dir_sync, .name = o.name});
        break;
    case K::fchmod:
        if (o.file >= 0)
            add({.kind = Op::Kind::chmod, .name = o.name, .file = o.file, .mode = call.mode & 07777});
        break;
    default:
        break;
    }
}

// ---- the explorer ---------------------------------------------------------

namespace {

// A change to a file since its last fsync, which a power cut may lose.
struct Piece {
    Op::Kind kind; // write, truncate or chmod
    off_t offset = 0;
    std::string data;
    mode_t mode = 0;
    std::string text;
};

// `now` is the content with no power cut. `durable` is what surely survives one, and `pending`
// holds, in order, the changes made since. Applying all of `pending` to the durable content and
// mode gives `now` and `now_mode`.
struct FileModel {
    std::string origin; // for messages: which operation created it
    std::string durable;
    mode_t durable_mode = 0;
    std::vector<Piece> pending;
    std::string now;
    mode_t now_mode = 0;
};

// `now` equals the last entry of `since`, or `durable` when `since` is empty.
struct NameModel {
    int durable = -1;       // the file it named at the last sync of the directory; -1: none
    std::vector<int> since; // what it named after each operation since
    int now = -1;
};

// Shared by the running content and by the states built in Point::state(), so both treat gaps
// alike.
void apply_piece(std::string &content, mode_t &mode, const Piece &p)
{
    switch (p.kind) {
    case Op::Kind::write:
        // A write past the end fills the gap with zeros: "xy" at offset 4 of "ab" gives six bytes,
        // "ab", two zeros and "xy". A later write that survives the loss of an earlier one shows
        // such a gap too.
        if (content.size() < static_cast<size_t>(p.offset) + p.data.size())
            content.resize(static_cast<size_t>(p.offset) + p.data.size(), '\0');
        content.replace(static_cast<size_t>(p.offset), p.data.size(), p.data);
        break;
    case Op::Kind::truncate:
        content.resize(static_cast<size_t>(p.offset), '\0');
        break;
    case Op::Kind::chmod:
        mode = p.mode;
        break;
    default:
        break;
    }
}

class Model {
public:
    Model(const Recording &rec, off_t piece) : piece_(piece)
    {
        // What was there at the start counts as fully on disk: nothing is pending and each name
        // has a single option.
        for (const auto &[name, file] : rec.initial_files) {
            const File &f = rec.initial.at(name);
            files_[file] = {"the file " + name + " was before", f.content, f.mode, {}, f.content, f.mode};
            names_[name] = {file, {}, file};
        }
    }

    // Operations must come in recorded order, each once. `index` counts from 1 and serves only to
    // say in messages where a file came from.
    void apply(const Op &op, size_t index)
    {
        switch (op.kind) {
        case Op::Kind::create:
            files_[op.file] = {"the file of operation " + std::to_string(index), "", op.mode, {}, "", op.mode};
            bind(op.name, op.file);
            break;
        case Op::Kind::write:
            // One piece per block the write touches.
            for (off_t at = op.offset; at < op.offset + static_cast<off_t>(op.data.size());) {
                // Cuts at multiples of piece_, not at steps from the write's own start. With
                // piece_ 4096, 200 bytes at 4000 become 96 bytes at 4000 and 104 at 4096, and
                // either may be lost without the other. piece_ must not be 0.
                off_t end = std::min<off_t>((at / piece_ + 1) * piece_, op.offset + static_cast<off_t>(op.data.size()));
                Piece p{Op::Kind::write, at, op.data.substr(static_cast<size_t>(at - op.offset), static_cast<size_t>(end - at)), 0,
                        "write " + op.name + " @" + std::to_string(at) + " +" + std::to_string(end - at)};
                change(op.file, std::move(p));
                at = end;
            }
            break;
        case Op::Kind::truncate:
            change(op.file, {Op::Kind::truncate, op.offset, {}, 0, op.text()});
            break;
        case Op::Kind::chmod:
            change(op.file, {Op::Kind::chmod, 0, {}, op.mode, op.text()});
            break;
        case Op::Kind::fsync: {
            FileModel &f = files_[op.file];
            f.durable = f.now;
            f.durable_mode = f.now_mode;
            f.pending.clear();
            break;
        }
        case Op::Kind::datasync: {
            // The content on disk; a mode change since the last fsync may
            // still be lost.
            FileModel &f = files_[op.file];
            f.durable = f.now;
            // The pending mode changes stay, and durable_mode is left as it was, so they can still
            // be kept or lost one by one.
            std::erase_if(f.pending, [](const Piece &p) { return p.kind != Op::Kind::chmod; });
            break;
        }
        case Op::Kind::dir_sync:
            // The names of that folder alone.
            for (auto &[name, n] : names_) {
                if (folder_of(name) != op.name)
                    continue;
                // Settles names, not contents. After a create, a write and this sync, without an
                // fsync of the file, the name is sure to exist but the file may still be empty.
                n.durable = n.now;
                n.since.clear();
            }
            break;
        case Op::Kind::unlink:
            bind(op.name, -1);
            break;
        case Op::Kind::rename: {
            // Read before either name is bound again. The two bindings are separate choices until
            // their folders are synced, so a cut may leave the file under both names, one or
            // neither.
            int file = names_[op.name].now;
            bind(op.to, file);
            bind(op.name, -1);
            break;
        }
        }
    }

    // The names whose binding a power cut may change, each with its
    // possible files (-1: absent), and the names that are settled.
    struct Choice {
        std::string name;
        std::vector<int> options;
    };
    std::vector<Choice> choices() const
    {
        std::vector<Choice> out;
        for (const auto &[name, n] : names_) {
            // The durable binding comes first, then each different one since. A name created and
            // then unlinked before a sync has the options -1 and the file; the second -1 is not
            // added again.
            std::vector<int> options{n.durable};
            for (int f : n.since)
                if (std::find(options.begin(), options.end(), f) == options.end())
                    options.push_back(f);
            out.push_back({name, options});
        }
        return out;
    }

    const FileModel &file(int id) const { return files_.at(id); }
    std::map<std::string, int> bound_now() const
    {
        std::map<std::string, int> out;
        for (const auto &[name, n] : names_)
            if (n.now >= 0)
                out[name] = n.now;
        return out;
    }

private:
    void bind(const std::string &name, int file)
    {
        NameModel &n = names_[name];
        // Removing a name that is absent on disk and was not bound since opens no new choice.
        if (n.since.empty() && n.now == -1 && n.durable == -1 && file == -1)
            return;
        n.since.push_back(file);
        n.now = file;
    }
    void change(int file, Piece p)
    {
        // Updates the running content at once and queues the same change as one that may be lost.
        FileModel &f = files_[file];
        apply_piece(f.now, f.now_mode, p);
        f.pending.push_back(std::move(p));
    }

    off_t piece_;
    std::map<int, FileModel> files_;
    std::map<std::string, NameModel> names_;
};

// A key for comparing states. Sizes stand before contents, so two different directories cannot run
// together into the same text: a file "a" of mode 0600 with "hi" gives "a", a NUL and "384:2:hi"
// (the mode in decimal).
std::string serialize(const Dir &dir)
{
    std::string s;
    for (const auto &[name, f] : dir) {
        s += name;
        s += '\0';
        s += std::to_string(f.mode) + ":" + std::to_string(f.content.size()) + ":";
        s += f.content;
    }
    return s;
}

// One point's states: every choice of names, and for each the pieces of
// the files they name, each kept or lost.
class Point {
public:
    // Counts through the name choices like an odometer whose first wheel turns fastest: two names
    // with two options each give (0,0), (1,0), (0,1), (1,1). With no names at all there is one
    // empty combination, the empty directory.
    Point(const Model &model, std::vector<Model::Choice> choices) : model_(model), choices_(std::move(choices))
    {
        std::vector<size_t> pick(choices_.size(), 0);
        for (;;) {
            combos_.push_back(pick);
            size_t i = 0;
            for (; i < pick.size(); ++i) {
                if (++pick[i] < choices_[i].options.size())
                    break;
                pick[i] = 0;
            }
            if (i == pick.size())
                break;
        }
        for (size_t c = 0; c < combos_.size(); ++c)
            pieces_.push_back(pieces_of(c));
    }

    size_t names() const { return combos_.size(); }
    size_t pieces(size_t combo) const { return pieces_[combo]; }

    // The state for name choice `combo` with the pieces `kept` (in the order
    // of the files named, then of their pieces); `how` says what was lost.
    Dir state(size_t combo, const std::vector<bool> &kept, std::string &how) const
    {
        Dir dir;
        std::map<int, size_t> base = bases(combo);
        for (size_t i = 0; i < choices_.size(); ++i) {
            const int id = choices_[i].options[combos_[combo][i]];
            // Names with a single option are settled and would only clutter the message.
            if (choices_[i].options.size() > 1)
                how += "    " + choices_[i].name + (id < 0 ? ": absent" : ": names " + model_.file(id).origin) + "\n";
            if (id < 0)
                continue;
            const FileModel &f = model_.file(id);
            File out{f.durable, f.durable_mode};
            // Kept pieces go onto the durable content in their original order; lost ones are
            // skipped, not undone.
            for (size_t j = 0; j < f.pending.size(); ++j)
                if (kept[base[id] + j])
                    apply_piece(out.content, out.mode, f.pending[j]);
            dir[choices_[i].name] = std::move(out);
        }
        // Goes by file and not by name, so a loss in a file with two names is reported once.
        for (const auto &[id, at] : base) {
            const FileModel &f = model_.file(id);
            for (size_t j = 0; j < f.pending.size(); ++j)
                if (!kept[at + j])
                    how += "    lost: " + f.pending[j].text + "\n";
        }
        return dir;
    }

private:
    // Where the pieces of each file named by `combo` begin among its bits.
    std::map<int, size_t> bases(size_t combo) const
    {
        std::map<int, size_t> base;
        size_t n = 0;
        for (size_t i = 0; i < choices_.size(); ++i) {
            int id = choices_[i].options[combos_[combo][i]];
            // A file reached through two names gets one range of bits, so both names show the same
            // content. If the first name's file has 3 pieces and the next one's 2, the ranges
            // begin at 0 and 3, and the combination needs 5 bits.
            if (id >= 0 && base.emplace(id, n).second)
                n += model_.file(id).pending.size();
        }
        return base;
    }
    size_t pieces_of(size_t combo) const
    {
        size_t n = 0;
        for (const auto &[id, at] : bases(combo)) {
            (void)at;
            n += model_.file(id).pending.size();
        }
        return n;
    }

    // A reference, not a copy: a Point must be used up before the Model applies the next
    // operation.
    const Model &model_;
    std::vector<Model::Choice> choices_;
    std::vector<std::vector<size_t>> combos_;
    std::vector<size_t> pieces_;
};

} // namespace

Dir final_state(const Recording &rec)
{
    // Without a power cut every name holds what it named last, and every
    // file all its changes.
    Model model(rec, 4096);
    for (size_t i = 0; i < rec.ops.size(); ++i)
        model.apply(rec.ops[i], i + 1);
    Dir out;
    for (const auto &[name, id] : model.bound_now())
        out[name] = {model.file(id).now, model.file(id).now_mode};
    return out;
}

// One Model runs through the whole recording, and the cut is placed before the first operation and
// after each one, so n operations give n + 1 points.
Explored explore(const Recording &rec, const Settings &settings, const Visit &visit)
{
    const size_t cap = settings.cap;
    Explored result;
    std::set<size_t> seen;
    Model model(rec, settings.piece);
    for (size_t k = 0; k <= rec.ops.size(); ++k) {
        if (k > 0)
            model.apply(rec.ops[k - 1], k);
        // The skip comes after apply(), so the Model is complete when the last point is reached.
        if (settings.last_only && k < rec.ops.size())
            continue;
        ++result.points;
        Point point(model, model.choices());
        const std::string where =
            k == 0 ? "  power cut before the first operation\n"
                   : "  power cut after operation " + std::to_string(k) + " of " + std::to_string(rec.ops.size()) + " (" +
                         rec.ops[k - 1].text() + ")\n";
        auto form = [&](size_t combo, const std::vector<bool> &kept) {
            ++result.combinations;
            std::string how = where;
            Dir state = point.state(combo, kept, how);
            // `seen` spans the points, so a state that was already possible earlier is not visited
            // again, and `how` describes the first way it arose. `combinations` counts the repeats
            // as well.
            if (seen.insert(std::hash<std::string>{}(serialize(state))).second) {
                ++result.states;
                visit(state, how);
            }
        };
        // Every combination, unless there are more than the cap (or more
        // than can be counted).
        size_t total = 0;
        bool over = false;
        for (size_t c = 0; c < point.names() && !over; ++c) {
            // Tested before the shift below, which would overflow for large counts. Otherwise the
            // sum is taken over the name choices: two of them with 3 and 4 pieces make 8 + 16 = 24
            // combinations. A cap of 0 leaves only the limit of 40 pieces.
            over = point.pieces(c) >= 40;
            total += over ? 0 : size_t{1} << point.pieces(c);
            over = over || (cap != 0 && total > cap);
        }
        if (!over) {
            for (size_t c = 0; c < point.names(); ++c) {
                const size_t n = point.pieces(c);
                // Bit i of the mask keeps piece i: mask 0 loses all of them, and the last mask
                // keeps all.
                for (size_t mask = 0; mask < (size_t{1} << n); ++mask) {
                    std::vector<bool> kept(n);
                    for (size_t i = 0; i < n; ++i)
                        kept[i] = (mask >> i) & 1;
                    form(c, kept);
                }
            }
            continue;
        }
        result.sampled = true;
        const size_t budget = cap ? cap : 4096;
        size_t formed = 0;
        // The two extremes of each name choice come first, as far as the budget goes, so random
        // picks cannot miss them.
        for (size_t c = 0; c < point.names() && formed < budget; ++c) {
            form(c, std::vector<bool>(point.pieces(c), true));
            form(c, std::vector<bool>(point.pieces(c), false));
            formed += 2;
        }
        // The seed depends only on the point and the number of operations, so a state found by
        // sampling turns up again when the same recording is explored with the same settings.
        std::mt19937_64 rng(k * 7919 + rec.ops.size());
        while (formed++ < budget) {
            size_t c = rng() % point.names();
            std::vector<bool> kept(point.pieces(c));
            for (size_t i = 0; i < kept.size(); ++i)
                kept[i] = rng() & 1;
            form(c, kept);
        }
    }
    return result;
}

} // namespace orvex::test::power_cut
