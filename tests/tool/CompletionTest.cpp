// The bash completion of zavrec: commands, options, flag values, the
// applications of the store and the records of an application.
#include "ToolFixture.hpp"

#include <filesystem>
#include <string>
#include <vector>

namespace {

using namespace tooltest;

// The words of a command line as bash hands them to a completion: split at
// spaces outside quotes, with their quotes and backslashes kept; a line
// ending in a space has an empty word last.
std::vector<std::string> typedWords(const std::string &line)
{
    std::vector<std::string> words(1);
    char quote = 0;
    for (size_t i = 0; i < line.size(); ++i) {
        char c = line[i];
        if (!quote && c == ' ') {
            words.emplace_back();
            continue;
        }
        words.back() += c;
        if (c == '\\' && quote != '\'' && i + 1 < line.size())
            words.back() += line[++i];
        else if (!quote && (c == '\'' || c == '"'))
            quote = c;
        else if (c == quote)
            quote = 0;
    }
    return words;
}

TEST_F(ToolTest, CompletionOffersCommandsOptionsAndApplications)
{
    writeStore("{'Varno Develop':[" + rec("A", "US  ", "en  ", "100 ", 0) + "," +
               rec("Add on", "US  ", "en  ", "100 ", 0) + "],'MirelloGallery':[" +
               rec("B", "US  ", "en  ", "100 ", 0) + "]}");
    // The words typed so far, the last one being completed; what is offered.
    const struct {
        std::string line, offered;
    } cases[] = {
        {"zavrec sh", "<show>"},
        {"zavrec c", "<count><check>"},
        {"zavrec show ", "<MirelloGallery><Varno\\ Develop>"},
        {"zavrec show V", "<Varno\\ Develop>"},
        {"zavrec list MirelloGallery V", "<Varno\\ Develop>"},
        // After an application, its records.
        {"zavrec show MirelloGallery ", "<B>"},
        {"zavrec write Varno\\ Develop A", "<A><Add\\ on>"},
        {"zavrec delete 'Varno Develop' Ad", "<Add\\ on>"},
        {"zavrec appinfo --set x \"Varno Develop\" ", "<A><Add\\ on>"},
        {"zavrec show MirelloGallery B ", ""},
        {"zavrec count MirelloGallery ", ""},
        {"zavrec show Nobody ", ""},
        {"zavrec w", "<where><write><watch>"},
        {"zavrec d", "<delete><dump>"},
        {"zavrec watch --", "<--json><--escaped><--help>"},
        {"zavrec delete --", "<--escaped><--dry-run><--help>"},
        {"zavrec show --escaped M", "<MirelloGallery>"},
        {"zavrec watch M", "<MirelloGallery>"},
        {"zavrec dump --", "<--json><--xml><--escaped><--help>"},
        {"zavrec dump V", "<Varno\\ Develop>"},
        {"zavrec load --", "<--dry-run><--replace><--json><--help>"},
        {"zavrec write A B --d", "<--dry-run>"},
        {"zavrec write A B --fl", "<--flag>"},
        {"zavrec write A B --flag 29", "<29=on><29=off>"},
        {"zavrec check --", "<--json><--help>"},
        {"zavrec help w", "<where><write><watch>"},
        {"zavrec --d", "<--debug>"},
        {"zavrec --debug w", "<where><write><watch>"},
        {"zavrec --debug show MirelloGallery ", "<B>"},
        {"zavrec --debug list --", "<--json><--escaped><--help>"},
    };
    const std::string script = "PATH=" + std::filesystem::path(kTool).parent_path().string() +
                               ":$PATH\n"
                               "source " ZAV_TEST_SOURCE_DIR "/tools/zavrec.bash-completion\n"
                               "COMP_WORDS=(\"$@\")\n"
                               "COMP_CWORD=$((${#COMP_WORDS[@]} - 1))\n"
                               "_zavrec\n"
                               "printf '<%s>' \"${COMPREPLY[@]}\"\n";
    for (const auto &c : cases) {
        SCOPED_TRACE(c.line);
        std::vector<std::string> args = {"-c", script, "bash"};
        for (const auto &w : typedWords(c.line))
            args.push_back(w);
        Result r = run("bash", args);
        EXPECT_EQ(r.status, 0) << r.err;
        EXPECT_EQ(r.out, c.offered == "" ? "<>" : c.offered);
    }
}

} // namespace
