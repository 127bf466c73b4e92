/*
 * Lets the page end or restart the application. "exit" quits with the call's code, 0 when absent,
 * and "restart" replaces the running process with the same executable and arguments.
 */
#include <shell/app.h>
#include <shell/services/process.h>

#include <unistd.h>

namespace shell {

namespace {

class ProcessService final : public Service {
public:
    std::string_view name() const override { return "process"; }
    bool handle(std::string_view operation, Invocation const& call) override
    {
        if (operation == "exit") {
            // The answer goes out first, before the process ends or is replaced.
            call.resolve(nullptr);
            app().exit(call.args.value("code", 0));
        } else if (operation == "restart") {
            call.resolve(nullptr);
            auto const& args = app().args();
            std::vector<char*> argv;
            for (auto const& arg : args)
                argv.push_back(const_cast<char*>(arg.c_str()));
            // execv needs its argument list ended by a null pointer.
            argv.push_back(nullptr);
            execv("/proc/self/exe", argv.data());
        } else {
            return false;
        }
        return true;
    }
};

}

std::unique_ptr<Service> make_process_service()
{
    return std::make_unique<ProcessService>();
}

}
