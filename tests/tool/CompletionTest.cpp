// The bash completion of zavrec: commands, options, flag values and the
// applications of the store.
#include "ToolFixture.hpp"

#include <filesystem>
#include <string>

namespace {

using namespace tooltest;

TEST_F(ToolTest, CompletionOffersCommandsOptionsAndApplications)
{
    writeStore("{'Varno Develop':[" + rec("A", "US  ", "en  ", "100 ", 0) + "],'MirelloGallery':[" +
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
        {"zavrec show MirelloGallery ", ""},
        {"zavrec write A B --fl", "<--flag>"},
        {"zavrec write A B --flag 29", "<29=on><29=off>"},
        {"zavrec check --", "<--json><--help>"},
        {"zavrec help w", "<where><write>"},
    };
    const std::string script = "PATH=" + std::filesystem::path(kTool).parent_path().string() +
                               ":$PATH\n"
                               "source " ZAV_TEST_SOURCE_DIR "/tools/zavrec.bash-completion\n"
                               "read -r -a COMP_WORDS <<<\"$1\"\n"
                               "[[ $1 == *' ' ]] && COMP_WORDS+=('')\n"
                               "COMP_CWORD=$((${#COMP_WORDS[@]} - 1))\n"
                               "_zavrec\n"
                               "printf '<%s>' \"${COMPREPLY[@]}\"\n";
    for (const auto &c : cases) {
        SCOPED_TRACE(c.line);
        Result r = run("bash", {"-c", script, "bash", c.line});
        EXPECT_EQ(r.status, 0) << r.err;
        EXPECT_EQ(r.out, c.offered == "" ? "<>" : c.offered);
    }
}

} // namespace
