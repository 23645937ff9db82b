/*
 * Connects the CPI database to the simulator's plugin interfaces. The factory builds a plugin,
 * whose constructor loads the CPI file if its parameter was given; create() then hands out an
 * interface object once the database is marked as loaded. That object picks a profile for each
 * core instance and wraps it in a handler, which turns an opcode and code type into a CPI. Plugin,
 * interface objects and handlers share ownership of one database, so it lasts until the last of
 * them is gone.
 */
#include "plugins/builtin/cpiperclass/CPIPerClassPlugin.h"

#include <exception>
#include <iterator>
#include <new>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "interfaces/nubix/VEPUEnumerations.h"
#include "interfaces/nubix/VEPUParameterRecords.h"
#include "interfaces/nubix/VEPUTextField.h"
#include "plugins/builtin/cpi/CpiDatabase.h"
#include "plugins/builtin/cpi/CpiParser.h"
#include "support/plugin/GenericPluginFactory.h"

namespace CPIPerClass {

namespace {

using Utils::EnumInstructSet;

// The instruction set of each code type that a core passes. Code type 2 has no set here.
constexpr EnumInstructSet kSetOfCodeType[] = {Utils::R32, Utils::Quill, Utils::InvalidInstructSet, Utils::QXE,
                                              Utils::R64};
constexpr int32_t kUnsupportedCodeType = 2;

// Parses path and builds it into database; false after the reasons were printed.
bool loadInto(CpiDatabase& database, const char* path) {
    // Exceptions from parsing or building end here as a printed line and false, so the caller has
    // one kind of failure to handle.
    try {
        CPIPerClassParser parser;
        if (parser.ParseFile(path, nullptr) != 0) {
            return false;
        }
        return database.Build(parser.contents());
    } catch (const std::exception& error) {
        reportErrorLine(error.what());
        return false;
    }
}

}  // namespace

// The handler keeps its own share of the database, which therefore stays alive even if the object
// that created the handler goes first.
HandlerImplementation::HandlerImplementation(std::shared_ptr<const CpiDatabase> database,
                                             const CorePerformanceProfile& profile)
    : database_(std::move(database)), profile_(profile) {}

double HandlerImplementation::ComputeCpi(uint32_t opcode, int32_t codeType) {
    // The range test must come before the table is indexed. Code type 1 selects Quill and 4
    // selects R64; -1 and 5 print a line and give 0.0.
    if (codeType < 0 || codeType >= static_cast<int32_t>(std::size(kSetOfCodeType))) {
        reportErrorLine("Unknown code type passed to ComputeCpi");
        return 0.0;
    }
    // The table entry for this type is InvalidInstructSet, which LookupCpi would use as an index
    // past its four trees, so the type has to be turned away first.
    if (codeType == kUnsupportedCodeType) {
        reportErrorLine("CPIPerClas plugin doesn't support Vamoc Code");
        return 0.0;
    }
    return profile_.LookupCpi(opcode, kSetOfCodeType[codeType]);
}

PluginImplementation::PluginImplementation(std::shared_ptr<CpiDatabase> database) : database_(std::move(database)) {}

bool PluginImplementation::LoadCpiFile(const char* path) {
    return loadInto(*database_, path);
}

// Null names are treated as empty text, since a string_view cannot be made from a null pointer.
// The result belongs to the caller until it is passed to ReleaseHandler, and is null when memory
// runs out.
hx::CpiPluginHandlerInterface* PluginImplementation::GetHandler(const char* instanceName, const char* cpuType) {
    const std::string_view instance = instanceName != nullptr ? instanceName : "";
    const std::string_view type = cpuType != nullptr ? cpuType : "";
    try {
        reportInfoLine(std::string(CPIPerClassPlugin::kPluginName) +
                       ": Requested Core Perfomance Profile for Instance:\"" + std::string(instance) + "\" of Type:\"" +
                       std::string(type) + "\"");
        // A mapping of the instance overrides the type that the model names.
        const std::optional<std::string> mapped = database_->FindCpuMapping(instance);
        // The view points into mapped, which has to stay in scope for the call. If an instance is
        // mapped to type A and the model asks for type B, A is selected.
        const CorePerformanceProfile& profile = database_->SelectProfile(mapped ? std::string_view(*mapped) : type);
        return new HandlerImplementation(database_, profile);
    } catch (const std::bad_alloc&) {
        return nullptr;
    }
}

// Expects a handler from GetHandler, released once; null does nothing.
void PluginImplementation::ReleaseHandler(hx::CpiPluginHandlerInterface* handler) {
    delete handler;
}

}  // namespace CPIPerClass

CPIPerClassPlugin::CPIPerClassPlugin(const char*, uint32_t count, const nubix::VEPUParameterValue_t* values)
    : FactoryPlugin(kPluginName), database_(std::make_shared<CPIPerClass::CpiDatabase>()) {
    const nubix::VEPUParameterValue_t* cpiFile = nullptr;
    // The first parameter with the matching ID is used and later ones are ignored. A null array is
    // treated like an empty one, whatever the count says.
    for (uint32_t i = 0; values != nullptr && i < count && cpiFile == nullptr; ++i) {
        if (values[i].parameterID == kCpiFileParameter) {
            cpiFile = &values[i];
        }
    }
    // Without the parameter nothing is loaded, and create() returns null for as long as the
    // database is not marked as loaded.
    if (cpiFile == nullptr) {
        report("constructed - The CPI file load has been deferred");
        return;
    }
    // The parser has said why when it fails; only a build gets a verdict here.
    const std::string path(nubix::fieldText(cpiFile->stringValue));
    bool built = false;
    // An exception leaves built false, so it ends in the same verdict as a failed build instead of
    // escaping from the constructor.
    try {
        CPIPerClass::CPIPerClassParser parser;
        if (parser.ParseFile(path.c_str(), nullptr) != 0) {
            return;
        }
        built = database_->Build(parser.contents());
    } catch (const std::exception& error) {
        CPIPerClass::reportErrorLine(error.what());
    }
    database_->setLoaded(built);
    report(built ? "constructed - CPI file loaded correctly"
                 : "constructed - Original CPI file had errors unfortunately");
}

CPIPerClassPlugin::~CPIPerClassPlugin() {
    report("destructed");
}

CPIPluginInterface* CPIPerClassPlugin::create() {
    if (!database_->loaded()) {
        report("create() returned a null interface");
        return nullptr;
    }
    report("create() returns a interface");
    // If the allocation fails, the caller gets null, just as it does for a database that is not
    // loaded.
    return new (std::nothrow) CPIPerClass::PluginImplementation(database_);
}

void CPIPerClassPlugin::report(std::string_view text) {
    CPIPerClass::reportInfoLine(std::string(kPluginName) + ": " + std::string(text));
}

namespace dov::builtin {

nubix::RQInterface* CPIPerClass() {
    // The factory is constructed on the first call and shared by later ones, so callers must not
    // delete the returned pointer. The parameter ID declared here is the one that the plugin's
    // constructor looks for, and the two must stay the same.
    static hx::GenericPluginFactory<CPIPerClassPlugin> factory(
        {nubix::VEPUParameterInfo_t(CPIPerClassPlugin::kCpiFileParameter, "cpi_file", nubix::VEPU_PARAM_STRING,
                                    "A file path to the CPI file to be used for this simulation", 0, 0, 0, 0, "")});
    return &factory;
}

}  // namespace dov::builtin
