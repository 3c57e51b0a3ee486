// tolvane-run: loads the filter plugin with dlopen as the pipeline host does,
// builds its configuration, and streams JSON Lines readings through it in
// batches (session.h), or checks the rules it loads (check_mode.h). Here the
// exceptions that end a run become its exit status (errors.h).
#include <cstdio>
#include <exception>

#include "errors.h"
#include "files.h"
#include "logger.h"
#include "options.h"
#include "session.h"

using namespace tolvane_run;

int main(int argc, char** argv)
{
    Options options;
    try {
        // What went through stdio is checked too, so that no mode reports
        // success over a write that failed.
        if (!parseOptions(argc, argv, options)) {
            flushStandardOutput();
            return exitOk;
        }
        int status = runSession(options);
        flushStandardOutput();
        return status;
    } catch (const UsageError& error) {
        std::fprintf(stderr, "tolvane-run: %s\nTry 'tolvane-run --help' for more information.\n", error.what());
        return exitUsage;
    } catch (const Failure& error) {
        Logger::getLogger()->error("%s", error.what());
        return exitFailure;
    } catch (const std::exception& error) {
        Logger::getLogger()->error("%s", error.what());
        return exitFailure;
    }
}
