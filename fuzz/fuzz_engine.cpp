// The engine in one process, image after image: any input loads and runs
// to an end statement, a runtime or internal error report, or the end of
// its budget, without a crash or a sanitizer report.
//
// fuzz_engine: the input is an image, then the keys the program reads,
// then one byte that counts those keys (the input's last k + 1 bytes). The
// program runs on a scratch folder that is its only drive (C:) and is
// emptied before every run, for at most STATEMENT_BUDGET looks at the
// keyboard: with -CTRLCHK the engine looks once before the first
// statement, then every 1024 jumps back in translated code, where a
// statement run through its handler counts as 16 of them, and before
// every statement that may read the keyboard.
// fuzz_loader (FUZZ_LOADER): the whole input is an image; it is loaded,
// its first statement translated, and the run stops at the engine's first
// look at the keyboard.
//
// FUZZ_TWICE=1 in the environment runs every input twice, the second time
// with the translation off (every statement through its handler, every
// expression read element by element, as run_handlers runs), and stops
// when the two runs differ in their output, their exit status or the files
// they leave: the two ways of running disagree, or some state survived the
// restart. A run cut short (its budget spent, or a break seen by a poll,
// whose moment depends on the way of running) only has to agree with the
// other as far as it went: its output is a prefix of the other's.
#include <sys/mman.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <deque>
#include <fstream>
#include <iterator>
#include <memory>
#include <filesystem>
#include <string>
#include <vector>

#include "engine/core/restart.h"
#include "engine/engine.h"
#include "engine/eval/expression_forms.h"
#include "engine/platform/host.h"
#include "engine/platform/platform.h"
#include "tests/support/fakes.h"

namespace {

using namespace run;

#ifdef FUZZ_LOADER
constexpr long STATEMENT_BUDGET = 0;
#else
constexpr long STATEMENT_BUDGET = 5000;
#endif
constexpr std::size_t LARGEST_INPUT = 70000;
constexpr std::size_t KEPT_OUTPUT = 1 << 16;

struct Exit {
    int status;
};
struct BudgetSpent {};

long budget = 0;
void spend() {
    if (--budget < 0) throw BudgetSpent{};
}

[[noreturn]] void throw_exit(int status) { throw Exit{status}; }

// Keeps the first 64 KB of each stream, for the comparison of two runs.
// A write never ends the run itself (one may come while the engine exits),
// but after WRITES_BEFORE_CUT of them the next look at the keyboard or the
// clock spends the budget: a loop that only prints (every 1024 jumps back a
// poll) would otherwise print five million lines.
constexpr long WRITES_BEFORE_CUT = 20000;
struct FuzzConsole final : platform::Console {
    std::string out, err;
    long writes = 0;
    void keep(std::string& into, std::string_view bytes) {
        if (++writes > WRITES_BEFORE_CUT) budget = 0;
        if (into.size() < KEPT_OUTPUT) into.append(bytes.substr(0, KEPT_OUTPUT - into.size()));
    }
    void write_out(std::string_view bytes) override { keep(out, bytes); }
    void flush_out() override {}
    void write_err(std::string_view bytes) override { keep(err, bytes); }
    void write_printer(std::string_view bytes) override { keep(out, bytes); }
};

// The keys of the input; at their end a read ends the process as the end
// of piped input does. Every poll counts against the budget: the engine
// polls with -CTRLCHK.
struct FuzzKeyboard final : testing::ScriptedKeyboard {
    bool broke = false;  // a look at the keyboard found the break waiting
    bool key_waiting() override {
        spend();
        if (put_back_key < 0 && !keys.empty() && keys.front() == 3) broke = true;
        return testing::ScriptedKeyboard::key_waiting();
    }
    int read_key() override {
        spend();
        return testing::ScriptedKeyboard::read_key();
    }
};

// A fixed date; time moves only when the program sleeps.
struct FuzzClock final : platform::Clock {
    double now = 0;
    std::tm local_time() override {
        std::tm t{};
        t.tm_year = 126;
        t.tm_mon = 3;
        t.tm_mday = 1;
        t.tm_hour = 12 + static_cast<int>(now / 3600) % 12;
        t.tm_min = static_cast<int>(now / 60) % 60;
        t.tm_sec = static_cast<int>(now) % 60;
        return t;
    }
    double monotonic_seconds() override {
        spend();
        return now;
    }
    void sleep_seconds(double seconds) override {
        spend();
        if (seconds > 0 && seconds < 1e6) now += seconds;
    }
};

// The host machine's rules on an address space that is given back to the
// system after every run, so that only the pages a run touched cost the
// next one anything.
struct FuzzMachine final : platform::Machine {
    static constexpr std::size_t BYTES = platform::ADDRESS_SPACE_SIZE + platform::ADDRESS_SPACE_GUARD;
    std::uint8_t* memory_ = nullptr;
    std::uint32_t next_ = platform::STORAGE_FIRST;
    std::uint8_t ports[32768] = {};
    FuzzMachine() {
        void* const p = ::mmap(nullptr, BYTES, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
        if (p == MAP_FAILED) std::abort();
        memory_ = static_cast<std::uint8_t*>(p);
    }
    void reset() override {
        if (::madvise(memory_, BYTES, MADV_DONTNEED) != 0) std::abort();
        next_ = platform::STORAGE_FIRST;
        std::memset(ports, 0, sizeof ports);
    }
    std::uint8_t* memory() override { return memory_; }
    std::uint32_t alloc_storage(std::uint32_t size) override {
        if (size == 0) return 0;
        std::uint32_t const start = next_;
        if (size > platform::STORAGE_LIMIT - start) return 0;
        next_ = (start + size + 15u) & ~15u;
        return start;
    }
    std::uint8_t port_in(std::uint16_t port) override {
        spend();  // WAIT reads a port until it changes
        return ports[port & 0x7FFF];
    }
    void port_out(std::uint16_t port, std::uint8_t value) override { ports[port & 0x7FFF] = value; }
};

// The host's file system on the scratch folder, made anew for every run
// (so that no alias handed out in one run is remembered in the next), where
// every listing, deletion, rename, attribute and channel counts against the
// budget as a look at the keyboard does: a program that works the files in
// a loop ends as soon as one that polls the keyboard would.
struct FuzzFiles final : platform::FileSystem {
    std::unique_ptr<platform::FileSystem> host;
    void renew(std::filesystem::path const& folder) {
        platform::HostSettings settings;
        settings.drives = "C=" + folder.string();
        settings.drive = "C";
        settings.utf8 = platform::utf8_locale();
        host = platform::make_host_file_system(settings);
    }
    int current_drive() override { return host->current_drive(); }
    std::string current_directory(int drive) override { return host->current_directory(drive); }
    std::string engine_path(char const* argv0) override { return host->engine_path(argv0); }
    std::string dos_form(std::string const& word) override { return host->dos_form(word); }
    std::string program_word(std::string const& word) override { return host->program_word(word); }
    std::FILE* open_beside_engine(char const* name, char const* dos_path, char const* mode) override {
        return host->open_beside_engine(name, dos_path, mode);
    }
    std::FILE* open(char const* dos_path, char const* mode) override { return host->open(dos_path, mode); }
    platform::Device device(char const* dos_path) override { return host->device(dos_path); }
    int remove(char const* dos_path) override {
        spend();
        return host->remove(dos_path);
    }
    int rename(char const* old_path, char const* new_path) override {
        spend();
        return host->rename(old_path, new_path);
    }
    int attributes(char const* dos_path) override {
        spend();
        return host->attributes(dos_path);
    }
    int set_attributes(char const* dos_path, int attributes) override {
        spend();
        return host->set_attributes(dos_path, attributes);
    }
    bool find_first(char const* pattern, int mask, std::string& name) override {
        spend();
        return host->find_first(pattern, mask, name);
    }
    bool find_next(std::string& name) override {
        spend();
        return host->find_next(name);
    }
    bool status(char const* dos_path, platform::FileStatus& status) override {
        spend();
        return host->status(dos_path, status);
    }
    platform::ChannelStream* open_channel(char const* dos_path, platform::ChannelAccess access) override {
        spend();
        return host->open_channel(dos_path, access);
    }
};

// No program starts another: a fuzzed name must not run a host command.
struct FuzzPrograms final : platform::Programs {
    int run_program(std::string const&, std::vector<std::string> const&) override {
        spend();
        errno = ENOENT;
        return -1;
    }
};

FuzzConsole* console = nullptr;
FuzzKeyboard* keyboard = nullptr;
FuzzClock* clock_ = nullptr;
FuzzMachine* machine = nullptr;
FuzzFiles* files = nullptr;
std::filesystem::path scratch;
std::string image_path;
bool twice = false;

// A program may have made the drive's root itself read-only (set file
// protection on "C:\" or "."): its permissions come back first, or the next
// run would start with a read-only drive, and the second run of one input
// would find it as the first run left it.
void empty_scratch() {
    std::error_code ignored;
    std::filesystem::permissions(scratch, std::filesystem::perms::owner_all, std::filesystem::perm_options::replace,
                                 ignored);
    for (auto const& entry : std::filesystem::directory_iterator(scratch, ignored)) {
        std::filesystem::permissions(entry.path(), std::filesystem::perms::owner_all,
                                     std::filesystem::perm_options::add, ignored);
        std::filesystem::remove_all(entry.path(), ignored);
    }
}

void remove_scratch() {
    std::error_code ignored;
    std::filesystem::remove_all(scratch, ignored);
}

struct Outcome {
    int status;
    std::string out, err, files;
    bool cut;  // the budget ran out, or a poll saw the break
};

// The files a run left in the scratch folder (the image aside): the
// folder's own permissions, then each file's name, permissions, size and
// first bytes, in name order.
std::string scratch_files() {
    std::vector<std::filesystem::path> paths;
    std::error_code ignored;
    for (auto it = std::filesystem::recursive_directory_iterator(scratch, ignored);
         it != std::filesystem::recursive_directory_iterator(); it.increment(ignored)) {
        if (it->path() != image_path) paths.push_back(it->path());
        if (paths.size() > 64) break;
    }
    std::sort(paths.begin(), paths.end());
    // The drive's root first: a run may change its permissions too.
    std::string listing =
        ". " + std::to_string(static_cast<unsigned>(std::filesystem::status(scratch, ignored).permissions())) + '\n';
    for (auto const& path : paths) {
        auto const status = std::filesystem::symlink_status(path, ignored);
        listing += path.lexically_relative(scratch).string();
        listing += ' ' + std::to_string(static_cast<unsigned>(status.permissions()));
        if (std::filesystem::is_regular_file(status)) {
            std::ifstream in(path, std::ios::binary);
            std::string bytes(4096, '\0');
            in.read(bytes.data(), static_cast<std::streamsize>(bytes.size()));
            bytes.resize(static_cast<std::size_t>(in.gcount()));
            listing += ' ' + std::to_string(std::filesystem::file_size(path, ignored)) + ' ' + bytes;
        }
        listing += '\n';
    }
    return listing;
}

bool starts_with(std::string const& text, std::string const& prefix) {
    return text.compare(0, prefix.size(), prefix) == 0;
}

// The break's report ends the error stream of a run that a poll stopped.
std::string without_break(std::string text) {
    std::string const report = "\n^C\n";
    if (text.size() >= report.size() && text.compare(text.size() - report.size(), report.size(), report) == 0)
        text.resize(text.size() - report.size());
    return text;
}

// Whether two runs of one input agree: the same in everything, or, when
// one was cut short, the same as far as it went. Each stream goes as far
// as it went: when both were cut, in each stream the shorter is where the
// longer began (a program may write more to one stream than to the other,
// so that the run ahead in one is not ahead in both).
bool agree(Outcome const& a, Outcome const& b) {
    if (!a.cut && !b.cut) return a.status == b.status && a.out == b.out && a.err == b.err && a.files == b.files;
    auto const begins = [](std::string const& x, std::string const& y) {
        return x.size() <= y.size() ? starts_with(y, x) : starts_with(x, y);
    };
    if (a.cut && b.cut) return begins(a.out, b.out) && begins(without_break(a.err), without_break(b.err));
    Outcome const& cut = a.cut ? a : b;
    Outcome const& whole = a.cut ? b : a;
    return starts_with(whole.out, cut.out) && starts_with(whole.err, without_break(cut.err));
}

Outcome run_once(std::uint8_t const* image, std::size_t image_size, std::uint8_t const* keys, std::size_t key_count) {
    empty_scratch();
    if (std::FILE* f = std::fopen(image_path.c_str(), "wb")) {
        if (image_size > 0) (void)std::fwrite(image, 1, image_size, f);
        (void)std::fclose(f);
    }
    restart_engine_state();
    files->renew(scratch);
    machine->reset();
    console->out.clear();
    console->err.clear();
    console->writes = 0;
    keyboard->keys.assign(keys, keys + key_count);
    keyboard->put_back_key = -1;
    keyboard->broke = false;
    clock_->now = 0;
    budget = STATEMENT_BUDGET;
    char const* argv[] = {"run", "-NOCOPYRIGHT", "-CTRLCHK", "P", "ONE", "TWO"};
    int status = -1;
    bool spent = false;
    try {
        run_engine(static_cast<int>(sizeof argv / sizeof argv[0]), argv);
    } catch (Exit const& e) {
        status = e.status;
    } catch (BudgetSpent const&) {
        spent = true;
    }
    // What the run allocated is given back within the run, so that the
    // leak check has nothing to suspect (and the channels still open are
    // closed: their bytes reach the files).
    restart_engine_state();
    return {status, console->out, console->err, twice ? scratch_files() : std::string(), spent || keyboard->broke};
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
    char pattern[] = "/tmp/fuzz_engine.XXXXXX";
    if (::mkdtemp(pattern) == nullptr) std::abort();
    scratch = pattern;
    image_path = (scratch / "P.TNC").string();
    std::atexit(remove_scratch);
    // The scratch folder is the only drive: no program reaches another file.
    (void)::setenv("RUN_DRIVES", ("C=" + scratch.string()).c_str(), 1);
    (void)::setenv("RUN_DRIVE", "C", 1);
    (void)::unsetenv("RUN_PRINTER");
    if (::chdir(scratch.c_str()) != 0) std::abort();
    char const* const twice_env = std::getenv("FUZZ_TWICE");
    twice = twice_env != nullptr && twice_env[0] == '1';
    console = new FuzzConsole;
    keyboard = new FuzzKeyboard;
    clock_ = new FuzzClock;
    machine = new FuzzMachine;
    files = new FuzzFiles;
    files->renew(scratch);
    platform::install(new FuzzPrograms);
    platform::install(console);
    platform::install(keyboard);
    platform::install(clock_);
    platform::install(machine);
    platform::install(files);
    platform::set_exit_hook(throw_exit);
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(std::uint8_t const* data, std::size_t size) {
    if (size > LARGEST_INPUT) return -1;
    std::size_t image_size = size;
    std::uint8_t const* keys = nullptr;
    std::size_t key_count = 0;
#ifndef FUZZ_LOADER
    if (size > 0) {
        key_count = std::min<std::size_t>(data[size - 1], size - 1);
        image_size = size - 1 - key_count;
        keys = data + image_size;
    }
#endif
    Outcome const first = run_once(data, image_size, keys, key_count);
    if (twice) {
        bool const translated = translation_enabled;
        translation_enabled = false;
        Outcome const second = run_once(data, image_size, keys, key_count);
        translation_enabled = translated;
        if (!agree(first, second)) {
            std::fprintf(stderr,
                         "the run without translation differs: status %d%s / %d%s\n--- translated\n%s%s\n%s"
                         "--- without translation\n%s%s\n%s",
                         first.status, first.cut ? " (cut)" : "", second.status, second.cut ? " (cut)" : "",
                         first.out.c_str(), first.err.c_str(), first.files.c_str(), second.out.c_str(),
                         second.err.c_str(), second.files.c_str());
            std::abort();
        }
    }
    return 0;
}
