// Loads the plugin library and checks its descriptor; the default library is
// looked for relative to the running program, as it is built and installed.
#include "plugin_library.h"

#include <dlfcn.h>

#include <cstring>
#include <filesystem>
#include <system_error>

#include "errors.h"

namespace tolvane_run {

// Closes the library when the entry point is missing, since the destructor
// does not run for a constructor that throws.
template <typename Fn> Fn PluginLibrary::symbol(const char* name)
{
    // m_library must be set before this runs. The address comes back untyped, so nothing here
    // checks that the function found has the signature Fn names.
    void* address = ::dlsym(m_library, name);
    if (!address) {
        ::dlclose(m_library);
        throw Failure("plugin '" + m_path + "' has no entry point '" + name + "'");
    }
    return reinterpret_cast<Fn>(address);
}

PluginLibrary::PluginLibrary(const std::string& path)
    : m_path(path)
{
    // RTLD_NOW resolves the library's undefined functions here, so a missing one fails the load
    // and not some later call; RTLD_LOCAL keeps its symbols from serving libraries loaded
    // afterwards.
    m_library = ::dlopen(path.c_str(), RTLD_NOW | RTLD_LOCAL);
    if (!m_library)
        throw Failure("cannot load plugin '" + path + "': " + ::dlerror());
    info = symbol<PluginInfoFn>("plugin_info");
    init = symbol<PluginInitFn>("plugin_init");
    ingest = symbol<PluginIngestFn>("plugin_ingest");
    reconfigure = symbol<PluginReconfigureFn>("plugin_reconfigure");
    shutdown = symbol<PluginShutdownFn>("plugin_shutdown");
}

// m_library is never null here: a constructor that could not load the library or find an entry
// point threw, and then no destructor runs. The entry points must not be called once this is done.
PluginLibrary::~PluginLibrary() { ::dlclose(m_library); }

const PluginDescriptor& PluginLibrary::descriptor() const
{
    const PluginDescriptor* descriptor = info();
    if (!descriptor)
        throw Failure("plugin '" + m_path + "': plugin_info returned no descriptor");
    auto text = [](const char* value) { return value ? std::string(value) : std::string("(none)"); };
    // Tested for null first, since strcmp may not be given one; the same holds for the interface
    // below, which has to match to the letter, so "1.0.1" is refused too.
    if (!descriptor->type || std::strcmp(descriptor->type, "filter") != 0)
        throw Failure("plugin '" + m_path + "' is of type '" + text(descriptor->type) + "', not 'filter'");
    if (!descriptor->interface || std::strcmp(descriptor->interface, "1.0.0") != 0)
        throw Failure("plugin '" + m_path + "' has interface version '" + text(descriptor->interface)
            + "'; this runner drives interface version '1.0.0'");
    if (!descriptor->name || !*descriptor->name)
        throw Failure("plugin '" + m_path + "' has no name in its descriptor");
    if (!descriptor->config)
        throw Failure("plugin '" + m_path + "' has no default configuration in its descriptor");
    return *descriptor;
}

std::string defaultPluginPath()
{
    namespace fs = std::filesystem;
    std::error_code error;
    fs::path program = fs::read_symlink("/proc/self/exe", error);
    if (error)
        throw Failure("no --plugin given, and the runner's own location is unknown: " + error.message());
    fs::path directory = program.parent_path();
    // In the order of preference. An absolute installed directory replaces the program's directory
    // when joined to it; a relative one is taken from there.
    const fs::path candidates[] = {
        directory / TOLVANE_PLUGIN_FILE,
        directory / ".." / "lib" / TOLVANE_PLUGIN_FILE,
        directory / TOLVANE_INSTALLED_PLUGIN_DIR / TOLVANE_PLUGIN_FILE,
    };
    std::string looked;
    for (const fs::path& candidate : candidates) {
        // Worked out on the text alone: /opt/x/bin/../lib becomes /opt/x/lib, which also reads
        // better in the message below.
        fs::path normal = candidate.lexically_normal();
        // With an error code, a path that cannot be examined counts as not found and the next one
        // is tried.
        if (fs::exists(normal, error))
            return normal.string();
        looked += (looked.empty() ? "'" : ", '") + normal.string() + "'";
    }
    throw Failure("no --plugin given and no plugin found beside the runner; looked for " + looked);
}

} // namespace tolvane_run
