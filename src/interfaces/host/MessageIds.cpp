#include "interfaces/host/MessageIds.h"

namespace dov {

const char* const DOV_ID_ADD_CALLBACK = "add callback failed";
const char* const DOV_ID_BPT_ERROR = "breakpoint error";
const char* const DOV_ID_RB_DEBUG_POINT = "stop at a debug point failed";
const char* const DOV_ID_CONFIG_FILE_ERROR = "configuration file error";
const char* const DOV_ID_DISABLE_THREAD_MARSHALLING = "disabling thread marshalling";
const char* const DOV_ID_DUMP_ERROR = "memory dump error";
const char* const DOV_ID_EVS_EXISTS = "EVS already exists";
const char* const DOV_ID_CV_DEPRECATION = "/ZYN/Corvel/deprecated";
const char* const DOV_ID_GET_REPORT_HANDLER = "get report handler failed";
const char* const DOV_ID_GET_SCHEDULER = "get scheduler failed";
const char* const DOV_ID_ILLEGAL_CHARACTERS = "illegal characters";
const char* const DOV_ID_INCOMPATIBLE_PTHREADS = "the pthreads library on this Linux system is not compatible with ZYN "
                                                 "Corvel: the 'NPTL' version of pthreads is required.";
const char* const DOV_ID_INITIALIZE_NOT_CALLED =
    "simulation not properly initialized: did you forget to call dov_initialize()?";
const char* const DOV_ID_INSTANCE_NOT_FOUND = "target instance not found";
const char* const DOV_ID_INSTANTIATE_FAILED = "instantiate() failed";
const char* const DOV_ID_INTERNAL_ERROR = "internal error";
const char* const DOV_ID_INVALID_FACTORY = "factory pointer must not be NULL";
const char* const DOV_ID_INVALID_SIMCONTROL = "simulation control pointer must not be NULL";
const char* const DOV_ID_LIST_INST_ERROR = "list instance error";
const char* const DOV_ID_LIST_MEM_ERROR = "list memory error";
const char* const DOV_ID_LIST_REG_ERROR = "list register error";
const char* const DOV_ID_LOAD_APPLICATION = "load application failed";
const char* const DOV_ID_LOAD_DATA = "load data failed";
const char* const DOV_ID_LOAD_PLUGINS = "load plug-ins failed";
const char* const DOV_ID_PARAM_ERROR = "parameter error";
const char* const DOV_ID_REGISTER_PLUGINS = "register plug-ins failed";
const char* const DOV_ID_RESTORE_ERROR = "restore command failed";
const char* const DOV_ID_SAVE_ERROR = "save command failed";
const char* const DOV_ID_START_ERROR = "set start PC error";

}  // namespace dov
