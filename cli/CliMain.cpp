// trimeld-convert: the command-line converter. It converts one STL file or
// many, with the same conversion run as the window, and says on standard
// error what it read from each file and where, or why a file failed.
#include "cli/CliMain.h"

#include "TrimeldVersion.h"
#include "cli/Batch.h"
#include "cli/Options.h"
#include "convert/ConvertCommand.h"
#include "platform/Console.h"
#include "platform/Files.h"
#include "platform/Startup.h"
#include "platform/Unicode.h"

#include <string>

namespace {

// Help and version text go to standard output; when they cannot get there
// (a full disk, a closed pipe), the caller must not see success.
int PrintOnStandardOutput(const std::string& text) {
    using namespace trimeld;
    const platform::TStatus written = platform::WriteStandardOutput(text);
    if (written)
        return 0;
    cli::PrintLine("cannot write standard output: " +
                   platform::ToUtf8(platform::SystemErrorText(written.Error())));
    return static_cast<int>(cli::TExitStatus::Failure);
}

} // namespace

int trimeld::cli::ProgramMain(int argc, char** argv) {
    using namespace trimeld;

    // First of all: a closed standard error must not become a RAW file's
    // descriptor, and a file-size limit must fail a write, not end the run.
    platform::OpenClosedStandardDescriptors();
    platform::IgnoreFileSizeSignal();

    TOptions options;
    const TParsed parsed = ParseOptions(argc, argv, options);
    switch (parsed.action) {
    case TParsed::Stop:
        return static_cast<int>(parsed.status);
    case TParsed::ShowHelp:
        return PrintOnStandardOutput(HelpText());
    case TParsed::ShowVersion:
        return PrintOnStandardOutput("trimeld-convert (Trimeld) " + platform::ToUtf8(AppVer) +
                                     "\n" + cVERSION_NOTICE);
    case TParsed::Convert:
        break;
    }

    const TPlan plan = PlanJobs(options);
    if (!plan.problem.empty()) {
        PrintLine(plan.problem);
        (void)platform::WriteStandardError("Try 'trimeld-convert --help' for more information.\n");
        return static_cast<int>(TExitStatus::Usage);
    }
    if (options.hasTargetDirectory) {
        const auto target = platform::ExamineFile(platform::NameFromBytes(options.targetDirectory));
        if (!target || target->what != platform::TFileKind::Folder) {
            PrintLine("target " + platform::ShellQuoted(options.targetDirectory) +
                      " is not a folder" +
                      (!target ? ": " + platform::ToUtf8(platform::SystemErrorText(target.Error()))
                               : std::string()));
            return static_cast<int>(TExitStatus::Failure);
        }
    }
    platform::RemoveTemporaryFilesOnInterrupt();
    return static_cast<int>(RunBatch(plan.jobs, options));
}
