// The current user's Run values mirrored to XDG autostart entries, on real files.

#include <gtest/gtest.h>

#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <functional>

#include <filesystem>
#include <fstream>
#include <optional>
#include <sstream>
#include <string>
#include <vector>

#include "common/text.h"
#include "platform/regfile/autostart_entry.h"
#include "file_registry_fixture.h"
#include "platform/regfile/file_registry.h"

// The environment that run_program hands on unchanged to each program it starts.
extern char** environ;

namespace velm::regfile {
namespace {

namespace fs = std::filesystem;

// The one key whose values get mirrored; it is opened under the current user. The machine root, or
// a sibling key such as RunOnce, writes no entry.
constexpr std::u16string_view run_path = u"Software\\Microsoft\\Windows\\CurrentVersion\\Run";

// Reads the bytes as they are, so "\r\n" line ends and bytes that are not UTF-8 reach the checks
// unchanged. A missing file reads as empty text rather than throwing.
std::string read_text(const fs::path& path) {
    std::ifstream in(path, std::ios::binary);
    std::stringstream text;
    text << in.rdbuf();
    return text.str();
}

// How a desktop launcher reads an Exec value back into arguments: first the
// escapes of string values, then the quoting rules of the Exec key.
std::optional<std::vector<std::string>> launcher_arguments(std::string_view exec) {
    // First pass: the string escapes \s, \n, \t, \r and \\. A backslash at the very end is kept as
    // it is, and any other escape refuses the whole value. For the file text "/a\\\\b", this pass
    // leaves "/a\\b" and the second pass leaves "/a\b".
    std::string unescaped;
    for (std::size_t i = 0; i < exec.size(); ++i) {
        if (exec[i] != '\\' || i + 1 == exec.size()) {
            unescaped.push_back(exec[i]);
            continue;
        }
        char next = exec[++i];
        switch (next) {
            case 's': unescaped.push_back(' '); break;
            case 'n': unescaped.push_back('\n'); break;
            case 't': unescaped.push_back('\t'); break;
            case 'r': unescaped.push_back('\r'); break;
            case '\\': unescaped.push_back('\\'); break;
            default: return std::nullopt;
        }
    }
    // Second pass: only a plain blank separates arguments, and each argument must be in double
    // quotes. Inside the quotes, a backslash may only precede ", `, $ or \, and a lone % must be
    // doubled. So "50%%" gives 50% and "\$x" gives $x.
    std::vector<std::string> arguments;
    std::size_t i = 0;
    while (i < unescaped.size()) {
        if (unescaped[i] == ' ') {
            ++i;
            continue;
        }
        if (unescaped[i] != '"') return std::nullopt;  // every argument we write is quoted
        std::string argument;
        ++i;
        // Scans up to the closing quote. Text that ends first refuses the value, so an unclosed
        // quote never counts as an argument.
        for (;; ++i) {
            if (i >= unescaped.size()) return std::nullopt;
            char c = unescaped[i];
            if (c == '"') break;
            if (c == '\\') {
                if (++i >= unescaped.size()) return std::nullopt;
                char escaped = unescaped[i];
                if (escaped != '"' && escaped != '`' && escaped != '$' && escaped != '\\') return std::nullopt;
                argument.push_back(escaped);
                continue;
            }
            if (c == '`' || c == '$') return std::nullopt;  // reserved: must be escaped
            // A "%%" pair gives a single % through the push below, because i now rests on the
            // second %.
            if (c == '%') {
                if (++i >= unescaped.size() || unescaped[i] != '%') return std::nullopt;  // a field code
            }
            argument.push_back(c);
        }
        // Steps past the closing quote. The next character must be a blank or another opening
        // quote, since anything else is refused at the loop's top.
        ++i;
        arguments.push_back(std::move(argument));
    }
    return arguments;
}

// One Windows command line and the arguments that split_windows_command_line must give for it.
struct SplitCase {
    std::string command;
    std::vector<std::string> arguments;
};

// The cases pin the backslash rule. Backslashes are plain unless they come right before a quote.
// Three of them before a quote give one backslash and a literal quote, as in a\\\"b → a\"b. Two of
// them give one backslash, and the quote still closes, as in "a\\" b. A doubled quote inside
// quotes is a literal quote. Tabs separate arguments too, "" is an empty argument, and a blank or
// empty line gives no arguments.
TEST(WindowsCommandLine, SplitsLikeWindows) {
    const std::vector<SplitCase> cases = {
        {R"("/opt/quor velm/quor-velm" --background)", {"/opt/quor velm/quor-velm", "--background"}},
        {R"(/usr/bin/quor-velm --background)", {"/usr/bin/quor-velm", "--background"}},
        {R"("C:\Program Files\quor\Velm.exe")", {R"(C:\Program Files\quor\Velm.exe)"}},
        {R"("C:\dir\" next)", {R"(C:\dir\)", "next"}},  // no escapes in the program part
        {R"(prog "a b" c)", {"prog", "a b", "c"}},
        {R"(prog a\\\"b)", {"prog", R"(a\"b)"}},
        {R"(prog "a\\" b)", {"prog", R"(a\)", "b"}},
        {R"(prog a\b\\c)", {"prog", R"(a\b\\c)"}},
        {R"(prog "say ""hi""")", {"prog", R"(say "hi")"}},
        {"  prog \t x  ", {"prog", "x"}},
        {R"(prog "")", {"prog", ""}},
        {"", {}},
        {"   ", {}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.command);
        EXPECT_EQ(split_windows_command_line(c.command), c.arguments);
    }
}

// Round trip: every argument list must come back unchanged through launcher_arguments from the
// Exec value, and that value must hold no raw line break, because the entry keeps it on one line.
// The two exact expectations fix the format. Every argument is quoted, a backslash becomes four, $
// gets an escaped backslash before it, and % is doubled.
TEST(DesktopExec, QuotesEveryArgumentSoTheLauncherGetsItBack) {
    const std::vector<std::vector<std::string>> cases = {
        {"/opt/quor velm/quor-velm", "--background"},
        {"/usr/bin/prog", "$(rm -rf ~)", "`id`", "a;b|c&d", "> /tmp/x"},
        {"/usr/bin/prog", "%f", "100%", "%%"},
        {"/usr/bin/prog", R"(back\slash)", R"(quote")", R"(\\server\share)"},
        {"/usr/bin/prog", "line\nbreak", "tab\there", "ünï"},
        {"/usr/bin/prog", ""},
        {" leading blank"},
    };
    for (const auto& arguments : cases) {
        std::string exec = desktop_exec_value(arguments);
        SCOPED_TRACE(exec);
        EXPECT_EQ(exec.find('\n'), std::string::npos);
        EXPECT_EQ(launcher_arguments(exec), arguments);
    }
    EXPECT_EQ(desktop_exec_value({"/opt/quor velm/quor-velm", "--background"}),
              R"("/opt/quor velm/quor-velm" "--background")");
    EXPECT_EQ(desktop_exec_value({R"(/a\b)", "$x", "50%"}), R"("/a\\\\b" "\\$x" "50%%")");
}

// Names are percent-encoded where they could leave the folder or hide the file. That covers / and
// \, % itself, a dot only at the very start, control characters, and each byte of non-ASCII UTF-8.
// So "../../.bashrc" gives "%2E.%2F..%2F.bashrc.desktop", and filename() equals the whole name,
// with no folder part.
TEST(AutostartFileName, StaysInsideTheFolder) {
    const std::vector<std::pair<std::string, std::string>> cases = {
        {"quor Velm", "quor Velm.desktop"},  {"../../.bashrc", "%2E.%2F..%2F.bashrc.desktop"},
        {"a/b\\c", "a%2Fb%5Cc.desktop"},     {"100%", "100%25.desktop"},
        {".hidden", "%2Ehidden.desktop"},    {"Ünï", "%C3%9Cn%C3%AF.desktop"},
        {"tab\tname", "tab%09name.desktop"},
    };
    for (const auto& [name, file] : cases) {
        SCOPED_TRACE(name);
        EXPECT_EQ(autostart_file_name(name), file);
        EXPECT_EQ(fs::path(autostart_file_name(name)).filename().string(), autostart_file_name(name));
    }
}

// Fixture whose registry mirrors Run values into folders_.autostart.
class AutostartMirror : public testing::FileRegistryTest {
protected:
    // Creates the Run key under the given root for setting values. On failure it records a test
    // failure and answers null.
    std::unique_ptr<RegistryKey> run_key(RegistryRoot root = RegistryRoot::CurrentUser) {
        auto key = registry_->create_key(root, run_path, KeyAccess::SetValue);
        EXPECT_TRUE(key.ok());
        return key.ok() ? std::move(key.value()) : nullptr;
    }
    // Where the mirror puts the entry for a Run value of this name.
    fs::path entry(const std::string& name) const { return folders_.autostart / autostart_file_name(name); }
};

// The Windows command is split and then written back with every argument quoted. X-Velm-Run-Value
// records which value the entry belongs to. Setting the value again rewrites Exec, and deleting it
// removes the file.
TEST_F(AutostartMirror, RunValueBecomesAnAutostartEntryAndGoesWithIt) {
    auto key = run_key();
    ASSERT_TRUE(key->set_value(u"quor Velm", sz_value(u"\"/opt/quor velm/quor-velm\" --background")).ok());
    EXPECT_EQ(read_text(entry("quor Velm")),
              "[Desktop Entry]\n"
              "Type=Application\n"
              "Name=quor Velm\n"
              "Exec=\"/opt/quor velm/quor-velm\" \"--background\"\n"
              "X-GNOME-Autostart-enabled=true\n"
              "X-Velm-Run-Value=quor Velm\n");
    // The registry holds the value too, as written.
    auto read = registry_->open_key(RegistryRoot::CurrentUser, run_path, KeyAccess::Read);
    ASSERT_TRUE(read.ok());
    EXPECT_EQ(read.value()->query_value(u"quor Velm").value(), sz_value(u"\"/opt/quor velm/quor-velm\" --background"));

    ASSERT_TRUE(key->set_value(u"quor Velm", sz_value(u"\"/usr/bin/quor-velm\" --background")).ok());
    EXPECT_NE(read_text(entry("quor Velm")).find("Exec=\"/usr/bin/quor-velm\" \"--background\"\n"), std::string::npos);

    ASSERT_TRUE(key->delete_value(u"quor Velm").ok());
    EXPECT_FALSE(fs::exists(entry("quor Velm")));
    // A second delete finds no value and reports the not-found code rather than success.
    auto again = key->delete_value(u"quor Velm");
    ASSERT_FALSE(again.ok());
    EXPECT_TRUE(is_not_found_code(again.error().code));
}

// The lines of the entry's [Desktop Entry] group, as "key=value" without the
// blanks around "="; line ends of either kind.
std::vector<std::string> entry_lines(const std::string& text) {
    std::vector<std::string> lines;
    std::istringstream in(text);
    for (std::string line; std::getline(in, line);) {
        if (!line.empty() && line.back() == '\r') line.pop_back();
        lines.push_back(line);
    }
    return lines;
}

// Counts lines equal to the given one as a whole, not lines that contain it.
std::size_t count_line(const std::vector<std::string>& lines, const std::string& line) {
    return static_cast<std::size_t>(std::count(lines.begin(), lines.end(), line));
}

// The status stays -1 when the pipe or the spawn fails or the program does not exit normally.
struct ProgramRun {
    int status = -1;
    std::string output;  // its standard output and error
};

// Standard output and error share one pipe. The child closes its read end through the file
// actions, and the program is looked up on PATH by posix_spawnp.
ProgramRun run_program(std::vector<std::string> arguments) {
    std::vector<char*> argv;
    for (auto& argument : arguments) argv.push_back(argument.data());
    argv.push_back(nullptr);
    int output[2];
    if (::pipe(output) != 0) return {};
    posix_spawn_file_actions_t actions;
    ::posix_spawn_file_actions_init(&actions);
    ::posix_spawn_file_actions_adddup2(&actions, output[1], 1);
    ::posix_spawn_file_actions_adddup2(&actions, output[1], 2);
    ::posix_spawn_file_actions_addclose(&actions, output[0]);
    pid_t pid = -1;
    const int spawned = ::posix_spawnp(&pid, argv[0], &actions, nullptr, argv.data(), environ);
    ::posix_spawn_file_actions_destroy(&actions);
    ::close(output[1]);
    ProgramRun run;
    char buffer[4096];
    // Reads everything before waiting, so a child with much output never blocks on a full pipe
    // while the parent waits on it.
    for (ssize_t got; (got = ::read(output[0], buffer, sizeof buffer)) > 0;) run.output.append(buffer, got);
    ::close(output[0]);
    int status = 0;
    // A spawn that failed leaves the status at -1 without waiting.
    if (spawned == 0 && ::waitpid(pid, &status, 0) == pid && WIFEXITED(status)) run.status = WEXITSTATUS(status);
    return run;
}

// The keys of the entry's [Desktop Entry] group as GLib's own key-file reader
// gives them, as "key=value"; nothing when GLib refuses the file.
std::optional<std::vector<std::string>> glib_entry_keys(const fs::path& entry) {
    // Runs the key-file reader program named by VELM_KEY_FILE_READER on the entry and splits its
    // output with entry_lines. A nonzero exit records the program's output as a failure.
    const ProgramRun run = run_program({VELM_KEY_FILE_READER, entry.string()});
    if (run.status != 0) {
        ADD_FAILURE() << "GLib refuses " << entry << ": " << run.output;
        return std::nullopt;
    }
    return entry_lines(run.output);
}

// Checks the entry as the desktops would: GLib reads it, and the freedesktop
// validator finds no error in it.
void expect_readable_by_desktops(const fs::path& entry) {
    (void)glib_entry_keys(entry);
    const ProgramRun validated = run_program({"desktop-file-validate", entry.string()});
    EXPECT_EQ(validated.status, 0) << validated.output;
}

// How each desktop's startup settings switch an entry off: they rewrite the
// same file, keeping its other keys.
struct SwitchOff {
    // Names the desktop and how it switches the entry off, in the test trace.
    const char* label;
    // Takes the entry text and gives back the text as that desktop would rewrite it.
    std::function<std::string(const std::string&)> edit;
    std::vector<std::string> kept;  // the lines the rewritten entry must still hold
};

// Replaces the first occurrence of the text anywhere, not just a whole line. It gives the text
// back unchanged when nothing matches.
std::string replace_line(std::string text, const std::string& from, const std::string& to) {
    auto at = text.find(from);
    return at == std::string::npos ? text : text.replace(at, from.size(), to);
}

// Each case writes an entry, edits it the way a desktop switches it off, and then moves the
// program. The rewrite must keep each kept line exactly once and no second line of the same key.
// It must also drop the blanks of "Hidden = true", since the check wants "Hidden=true".
TEST_F(AutostartMirror, RewritingTheEntryKeepsTheUsersSwitchOff) {
    const std::vector<SwitchOff> cases = {
        {"GNOME (its startup settings, through GKeyFile)",
         [](const std::string& text) {
             return replace_line(text, "X-GNOME-Autostart-enabled=true", "X-GNOME-Autostart-enabled=false");
         },
         {"X-GNOME-Autostart-enabled=false"}},
        {"XFCE (its session settings, through XfceRc)",
         [](const std::string& text) { return text + "Hidden=true\n"; },
         {"Hidden=true"}},
        {"KDE (its autostart settings, through KConfig: keys in order of name)",
         [](const std::string& text) {
             // KConfig's rewrite: the header line is dropped, Hidden=true is added, the key lines
             // are sorted by name, and the header goes back on top.
             auto lines = entry_lines(text);
             lines.erase(lines.begin());
             lines.push_back("Hidden=true");
             std::sort(lines.begin(), lines.end());
             std::string out = "[Desktop Entry]\n";
             for (const auto& line : lines) out += line + "\n";
             return out;
         },
         {"Hidden=true"}},
        {"MATE (its startup settings)",
         [](const std::string& text) { return text + "X-MATE-Autostart-enabled=false\n"; },
         {"X-MATE-Autostart-enabled=false"}},
        {"by hand: blanks around the sign, DOS line ends, a comment",
         [](const std::string& text) {
             std::string out;
             for (const auto& line : entry_lines(text)) out += line + "\r\n";
             return out + "# off for now\r\nHidden = true\r\n";
         },
         {"Hidden=true"}},
        {"switched off, then on again",
         [](const std::string& text) { return text + "Hidden=false\n"; },
         {"Hidden=false"}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.label);
        auto key = run_key();
        // A case whose first entry fails is skipped, so the remaining desktops are still checked.
        if (!key || !key->set_value(u"quor Velm", sz_value(u"\"/opt/old/quor-velm\" --background")).ok()) {
            ADD_FAILURE() << "the first entry was not written";
            continue;
        }
        const std::string switched_off = c.edit(read_text(entry("quor Velm")));
        // Overwrites the entry in place with the edited text, as the desktop's settings would.
        std::ofstream(entry("quor Velm"), std::ios::binary | std::ios::trunc) << switched_off;

        // The next start from a new place.
        EXPECT_TRUE(key->set_value(u"quor Velm", sz_value(u"\"/usr/bin/quor-velm\" --background")).ok());
        expect_readable_by_desktops(entry("quor Velm"));
        const auto lines = entry_lines(read_text(entry("quor Velm")));
        EXPECT_EQ(count_line(lines, "Exec=\"/usr/bin/quor-velm\" \"--background\""), 1u);
        EXPECT_EQ(count_line(lines, "Name=quor Velm"), 1u);
        for (const auto& kept : c.kept) {
            EXPECT_EQ(count_line(lines, kept), 1u) << kept;
            // The key part before "=". Exactly one line may start with it, so a rewrite cannot add
            // its own X-GNOME-Autostart-enabled=true beside the user's false.
            const std::string switch_key = kept.substr(0, kept.find('='));
            EXPECT_EQ(std::count_if(lines.begin(), lines.end(),
                                    [&](const std::string& line) { return line.starts_with(switch_key + "="); }),
                      1)
                << switch_key;
        }

        // Switching off still removes it: the entry is still known as ours.
        EXPECT_TRUE(key->delete_value(u"quor Velm").ok());
        EXPECT_FALSE(fs::exists(entry("quor Velm")));
    }
}

// The exact result shows the rules. Type, Name and Exec are the mirror's own, so the user's Exec
// and Name are overwritten. The other keys keep their order, and for a key given twice the last
// value wins at the first place (Delay 45). Blanks around "=" and after the value go, as do empty
// lines and other groups. The marker comes last.
TEST_F(AutostartMirror, RewritingTheEntryKeepsEveryKeyItDoesNotWriteItself) {
    auto key = run_key();
    ASSERT_TRUE(key->set_value(u"quor Velm", sz_value(u"\"/opt/old/quor-velm\" --background")).ok());
    // What a user and their desktop add to the entry, and what they change of ours.
    std::string edited = replace_line(read_text(entry("quor Velm")), "Exec=\"/opt/old/quor-velm\" \"--background\"",
                                      "Exec=/usr/bin/something-else");
    edited = replace_line(edited, "X-GNOME-Autostart-enabled=true", "X-GNOME-Autostart-enabled=false");
    edited +=
        "X-GNOME-Autostart-Delay=30\n"
        "Comment=Starts quor Velm\n"
        "Comment[de]=Startet quor Velm\n"
        "Name=Renamed by hand\n"
        "Hidden = false \n"
        "X-GNOME-Autostart-Delay=45\n"
        "\n[Desktop Action Other]\nExec=/usr/bin/other\n";
    std::ofstream(entry("quor Velm"), std::ios::binary | std::ios::trunc) << edited;

    ASSERT_TRUE(key->set_value(u"quor Velm", sz_value(u"\"/usr/bin/quor-velm\" --background")).ok());
    EXPECT_EQ(read_text(entry("quor Velm")),
              "[Desktop Entry]\n"
              "Type=Application\n"
              "Name=quor Velm\n"
              "Exec=\"/usr/bin/quor-velm\" \"--background\"\n"
              "X-GNOME-Autostart-enabled=false\n"
              "X-GNOME-Autostart-Delay=45\n"
              "Comment=Starts quor Velm\n"
              "Comment[de]=Startet quor Velm\n"
              "Hidden=false\n"
              "X-Velm-Run-Value=quor Velm\n");
}

// One thing the user or a desktop added to the entry, with what GLib must and must not find after
// the rewrite.
struct EarlierEntryCase {
    const char* label;
    std::string added;                 // what the user or their desktop added to our entry
    std::vector<std::string> kept;     // lines GLib must read in the rewrite
    std::vector<std::string> dropped;  // keys it must not find there
};

// Whatever the earlier entry held, the rewrite is one that GLib reads and the
// validator passes, and it keeps the user's switch-off.
TEST_F(AutostartMirror, TheRewrittenEntryIsOneTheDesktopsRead) {
    // 3,000 distinct keys test size rather than odd content.
    std::string many_keys;
    for (int i = 0; i < 3000; ++i) many_keys += "X-Key-" + std::to_string(i) + "=some value of the user\n";
    // Comment lines of 81 bytes up to just under 1 MiB, which stays within the bound that the next
    // test crosses.
    std::string near_a_mebibyte;
    while (near_a_mebibyte.size() < 1024 * 1024 - 400) near_a_mebibyte += "# " + std::string(78, 'x') + "\n";
    // A refused key name, a value that is not UTF-8 or holds a control character, and a key the
    // validator rejects are each dropped. A dropped Comment takes its translation with it, and
    // Actions goes because its groups are not kept. The desktops' own keys stay.
    const std::vector<EarlierEntryCase> cases = {
        {"a key name that GLib refuses", "Foo]=1\nHidden=true\n", {"Hidden=true"}, {"Foo]"}},
        {"a value that is no UTF-8", "Comment=\xff\xfe\nX-Other=\xc3\n", {}, {"Comment", "X-Other"}},
        {"a translation whose key is dropped",
         "Comment=with a\x01control character\nComment[de]=Startet\n",
         {},
         {"Comment", "Comment[de]"}},
        {"actions whose groups are not kept",
         "Actions=evil;\n\n[Desktop Action evil]\nName=Evil\nExec=/usr/bin/evil\n",
         {},
         {"Actions"}},
        {"keys and values that the validator refuses",
         "Foo=1\nTerminal=maybe\nComment[de]=ohne Grundwert\nVersion=0.9\nOnlyShowIn=NoSuchDesktop;\n",
         {},
         {"Foo", "Terminal", "Comment[de]", "Version", "OnlyShowIn"}},
        {"the desktops' own keys",
         "Comment=Starts at login\nComment[de]=Startet\nX-GNOME-Autostart-Delay=45\nX-KDE-Thing[de]=1\n"
         "Hidden=true\nX-MATE-Autostart-enabled=false\nNoDisplay=false\nName[de]=quor Velm (de)\n",
         {"Comment=Starts at login", "Comment[de]=Startet", "X-GNOME-Autostart-Delay=45", "X-KDE-Thing[de]=1",
          "Hidden=true", "X-MATE-Autostart-enabled=false", "NoDisplay=false", "Name[de]=quor Velm (de)"},
         {}},
        {"3,000 keys of the user (about 75 KB)",
         many_keys + "Hidden=true\n",
         {"Hidden=true", "X-Key-2999=some value of the user"},
         {}},
        {"close to 1 MiB",
         near_a_mebibyte + "X-GNOME-Autostart-enabled=false\n",
         {"X-GNOME-Autostart-enabled=false"},
         {}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.label);
        // Each case starts from a fresh entry, so nothing carries over from the previous case.
        fs::remove(entry("quor Velm"));
        auto key = run_key();
        ASSERT_TRUE(key->set_value(u"quor Velm", sz_value(u"\"/opt/old/quor-velm\" --background")).ok());
        // Appends the case's lines to the mirror's own entry.
        std::ofstream(entry("quor Velm"), std::ios::binary | std::ios::app) << c.added;

        ASSERT_TRUE(key->set_value(u"quor Velm", sz_value(u"\"/usr/bin/quor-velm\" --background")).ok());
        expect_readable_by_desktops(entry("quor Velm"));
        const auto keys = glib_entry_keys(entry("quor Velm"));
        // GLib refused the file and the failure is already recorded, so there are no keys to
        // check.
        if (!keys) continue;
        EXPECT_EQ(count_line(*keys, "Exec=\"/usr/bin/quor-velm\" \"--background\""), 1u);
        for (const auto& kept : c.kept) EXPECT_EQ(count_line(*keys, kept), 1u) << kept;
        for (const auto& dropped : c.dropped)
            EXPECT_FALSE(std::any_of(keys->begin(), keys->end(), [&](const std::string& line) {
                return line.starts_with(dropped + "=");
            })) << dropped;
    }
}

// An earlier entry too large to read is never taken for a fresh one: the
// rewrite fails, saying so, and the entry stays switched off as it was.
TEST_F(AutostartMirror, AnEarlierEntryPastTheBoundFailsTheRewriteAndStays) {
    auto key = run_key();
    ASSERT_TRUE(key->set_value(u"quor Velm", sz_value(u"\"/opt/old/quor-velm\" --background")).ok());
    // Padding that grows until it is strictly past 1 MiB, so the entry is over the bound together
    // with the user's Hidden=true.
    std::string padding;
    while (padding.size() <= 1024 * 1024) padding += "# " + std::string(78, 'x') + "\n";
    std::ofstream(entry("quor Velm"), std::ios::binary | std::ios::app) << padding << "Hidden=true\n";
    const std::string before = read_text(entry("quor Velm"));

    auto rewritten = key->set_value(u"quor Velm", sz_value(u"\"/usr/bin/quor-velm\" --background"));
    ASSERT_FALSE(rewritten.ok());
    // The error must name the entry's path and the size bound, and the file must stay byte for
    // byte as it was.
    EXPECT_NE(rewritten.error().text.find(entry("quor Velm").string()), std::string::npos) << rewritten.error().text;
    EXPECT_NE(rewritten.error().text.find("larger than 1 MiB"), std::string::npos) << rewritten.error().text;
    EXPECT_EQ(read_text(entry("quor Velm")), before);
}

// Dotfile managers keep the entry as a link to a file of theirs: the rewrite
// goes to that file, and the link stays.
TEST_F(AutostartMirror, ALinkedEntryIsWrittenThroughToItsFile) {
    // The entry becomes a relative link into a dotfiles folder, and its target holds the user's
    // Hidden=true.
    auto key = run_key();
    ASSERT_TRUE(key->set_value(u"quor Velm", sz_value(u"\"/opt/old/quor-velm\" --background")).ok());
    const fs::path kept = root_ / "dotfiles" / "velm.desktop";
    fs::create_directories(kept.parent_path());
    std::ofstream(kept, std::ios::binary) << read_text(entry("quor Velm")) << "Hidden=true\n";
    fs::remove(entry("quor Velm"));
    fs::create_symlink(fs::path("../../dotfiles/velm.desktop"), entry("quor Velm"));

    // After the rewrite the entry is still a link, and its target holds the new Exec and still the
    // user's switch-off.
    ASSERT_TRUE(key->set_value(u"quor Velm", sz_value(u"\"/usr/bin/quor-velm\" --background")).ok());
    EXPECT_TRUE(fs::is_symlink(entry("quor Velm")));
    const auto lines = entry_lines(read_text(kept));
    EXPECT_EQ(count_line(lines, "Exec=\"/usr/bin/quor-velm\" \"--background\""), 1u);
    EXPECT_EQ(count_line(lines, "Hidden=true"), 1u);
    expect_readable_by_desktops(kept);
}

// A file with the entry's name but without the X-Velm-Run-Value marker is not ours. Setting the
// value writes a fresh, switched-on entry and takes none of that file's keys.
TEST_F(AutostartMirror, ANewEntryStartsSwitchedOnAndTakesNothingFromAFileOfSomeoneElse) {
    fs::create_directories(folders_.autostart);
    std::ofstream(entry("quor Velm")) << "[Desktop Entry]\nType=Application\nExec=/usr/bin/other\nHidden=true\n";
    ASSERT_TRUE(run_key()->set_value(u"quor Velm", sz_value(u"\"/usr/bin/quor-velm\" --background")).ok());
    const auto lines = entry_lines(read_text(entry("quor Velm")));
    EXPECT_EQ(count_line(lines, "X-GNOME-Autostart-enabled=true"), 1u);
    EXPECT_EQ(count_line(lines, "Hidden=true"), 0u);
}

// A value that does not exist reports file_not_found and leaves the pipe where it is. Setting the
// value then puts a regular file in the pipe's place.
TEST_F(AutostartMirror, AnEntryThatIsNoRegularFileIsNeverReadAndNeverRemoved) {
    fs::create_directories(folders_.autostart);
    // A pipe: opening it to read would wait for a writer that never comes.
    ASSERT_EQ(::mkfifo(entry("fifo").c_str(), 0600), 0);
    auto key = run_key();
    auto removed = key->delete_value(u"fifo");
    ASSERT_FALSE(removed.ok());
    EXPECT_EQ(removed.error().code, registry_code::file_not_found);  // no value, and the pipe stays
    EXPECT_EQ(fs::status(entry("fifo")).type(), fs::file_type::fifo);
    ASSERT_TRUE(key->set_value(u"fifo", sz_value(u"/usr/bin/x")).ok());
    EXPECT_EQ(fs::status(entry("fifo")).type(), fs::file_type::regular);
}

// Value names match regardless of case. The second spelling rewrites the entry named after the
// first, and a third spelling deletes it.
TEST_F(AutostartMirror, ValueOfAnotherSpellingKeepsOneEntry) {
    auto key = run_key();
    ASSERT_TRUE(key->set_value(u"quor Velm", sz_value(u"/usr/bin/a")).ok());
    ASSERT_TRUE(key->set_value(u"QUOR VELM", sz_value(u"/usr/bin/b")).ok());
    EXPECT_NE(read_text(entry("quor Velm")).find("Exec=\"/usr/bin/b\""), std::string::npos);
    EXPECT_FALSE(fs::exists(entry("QUOR VELM")));
    ASSERT_TRUE(key->delete_value(u"Quor Velm").ok());
    EXPECT_FALSE(fs::exists(entry("quor Velm")));
}

// A DWORD put in place of a string removes the entry, and a command of only blanks writes none. An
// expandable string with the same UTF-16 bytes as sz_value does start.
TEST_F(AutostartMirror, OnlyStringValuesWithACommandStart) {
    auto key = run_key();
    ASSERT_TRUE(key->set_value(u"x", sz_value(u"/usr/bin/x")).ok());
    ASSERT_TRUE(fs::exists(entry("x")));
    ASSERT_TRUE(key->set_value(u"x", RegistryValue{RegistryType::Dword, {1, 0, 0, 0}}).ok());
    EXPECT_FALSE(fs::exists(entry("x")));
    ASSERT_TRUE(key->set_value(u"blank", sz_value(u"   ")).ok());
    EXPECT_FALSE(fs::exists(entry("blank")));
    ASSERT_TRUE(key->set_value(u"expand", RegistryValue{RegistryType::ExpandSz, sz_value(u"/usr/bin/e").data}).ok());
    EXPECT_TRUE(fs::exists(entry("expand")));
}

// The directory listing must hold only the encoded name, and nothing may appear beside or above
// the folder.
TEST_F(AutostartMirror, HostileNameStaysInTheFolder) {
    auto key = run_key();
    ASSERT_TRUE(key->set_value(u"../../evil", sz_value(u"/usr/bin/x")).ok());
    std::vector<std::string> names;
    for (const auto& item : fs::directory_iterator(folders_.autostart)) names.push_back(item.path().filename());
    EXPECT_EQ(names, std::vector<std::string>{"%2E.%2F..%2Fevil.desktop"});
    EXPECT_FALSE(fs::exists(root_ / "evil.desktop"));
    EXPECT_FALSE(fs::exists(root_ / "config" / "evil.desktop"));
}

// An entry without the marker belongs to someone else. Deleting a value of that name fails, and
// the file stays.
TEST_F(AutostartMirror, EntriesOfOthersAreLeftAlone) {
    fs::create_directories(folders_.autostart);
    std::ofstream(entry("mine")) << "[Desktop Entry]\nType=Application\nExec=/usr/bin/mine\n";
    auto key = run_key();
    auto removed = key->delete_value(u"mine");
    EXPECT_FALSE(removed.ok());
    EXPECT_TRUE(fs::exists(entry("mine")));
}

// The registry file is removed, so the delete finds no value and reports file_not_found. The
// leftover entry, which still carries the marker, is removed anyway.
TEST_F(AutostartMirror, LeftoverEntryGoesWhenTheValueIsDeletedAgain) {
    auto key = run_key();
    ASSERT_TRUE(key->set_value(u"quor Velm", sz_value(u"/usr/bin/quor-velm")).ok());
    // The registry file loses the value behind the mirror's back (edited by hand).
    fs::remove(folders_.registry / "HKEY_CURRENT_USER.reg");
    ASSERT_TRUE(fs::exists(entry("quor Velm")));
    auto removed = key->delete_value(u"quor Velm");
    ASSERT_FALSE(removed.ok());
    EXPECT_EQ(removed.error().code, registry_code::file_not_found);
    EXPECT_FALSE(fs::exists(entry("quor Velm")));
}

// Neither write touches the autostart folder, which is not even created.
TEST_F(AutostartMirror, OtherKeysAndTheMachineRootAreNotMirrored) {
    ASSERT_TRUE(run_key(RegistryRoot::LocalMachine)->set_value(u"m", sz_value(u"/usr/bin/m")).ok());
    auto other = registry_->create_key(RegistryRoot::CurrentUser,
                                       u"Software\\Microsoft\\Windows\\CurrentVersion\\RunOnce", KeyAccess::All);
    ASSERT_TRUE(other.ok());
    ASSERT_TRUE(other.value()->set_value(u"o", sz_value(u"/usr/bin/o")).ok());
    EXPECT_FALSE(fs::exists(folders_.autostart));
}

// The key path also matches regardless of case, so this spelling is mirrored like the usual one.
TEST_F(AutostartMirror, RunKeyOfAnotherSpellingIsTheRunKey) {
    auto key = registry_->create_key(RegistryRoot::CurrentUser, u"SOFTWARE\\microsoft\\WINDOWS\\currentversion\\RUN",
                                     KeyAccess::SetValue);
    ASSERT_TRUE(key.ok());
    ASSERT_TRUE(key.value()->set_value(u"x", sz_value(u"/usr/bin/x")).ok());
    EXPECT_TRUE(fs::exists(entry("x")));
}

// A plain file where the folder belongs makes the entry unwritable. set_value then fails with
// registry_io_failed, and its text carries the operating system's error number.
TEST_F(AutostartMirror, UnwritableAutostartFolderIsReported) {
    fs::create_directories(folders_.autostart.parent_path());
    std::ofstream(folders_.autostart) << "a file where the folder should be";
    auto status = run_key()->set_value(u"quor Velm", sz_value(u"/usr/bin/quor-velm"));
    ASSERT_FALSE(status.ok());
    EXPECT_EQ(status.error().code, registry_code::registry_io_failed);
    EXPECT_NE(status.error().text.find("(os error "), std::string::npos) << status.error().text;
}

}  // namespace
}  // namespace velm::regfile
