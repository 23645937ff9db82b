#pragma once

#include "interfaces/Export.h"

namespace dov {

// The message ids of reports through the host's report handler: each is a constant text that is its own id, so a
// host tells reports apart by comparing the id's text.
extern DOV_API const char* const DOV_ID_ADD_CALLBACK;
extern DOV_API const char* const DOV_ID_BPT_ERROR;
extern DOV_API const char* const DOV_ID_RB_DEBUG_POINT;
extern DOV_API const char* const DOV_ID_CONFIG_FILE_ERROR;
extern DOV_API const char* const DOV_ID_DISABLE_THREAD_MARSHALLING;
extern DOV_API const char* const DOV_ID_DUMP_ERROR;
extern DOV_API const char* const DOV_ID_EVS_EXISTS;
extern DOV_API const char* const DOV_ID_CV_DEPRECATION;
extern DOV_API const char* const DOV_ID_GET_REPORT_HANDLER;
extern DOV_API const char* const DOV_ID_GET_SCHEDULER;
extern DOV_API const char* const DOV_ID_ILLEGAL_CHARACTERS;
extern DOV_API const char* const DOV_ID_INCOMPATIBLE_PTHREADS;
extern DOV_API const char* const DOV_ID_INITIALIZE_NOT_CALLED;
extern DOV_API const char* const DOV_ID_INSTANCE_NOT_FOUND;
extern DOV_API const char* const DOV_ID_INSTANTIATE_FAILED;
extern DOV_API const char* const DOV_ID_INTERNAL_ERROR;
extern DOV_API const char* const DOV_ID_INVALID_FACTORY;
extern DOV_API const char* const DOV_ID_INVALID_SIMCONTROL;
extern DOV_API const char* const DOV_ID_LIST_INST_ERROR;
extern DOV_API const char* const DOV_ID_LIST_MEM_ERROR;
extern DOV_API const char* const DOV_ID_LIST_REG_ERROR;
extern DOV_API const char* const DOV_ID_LOAD_APPLICATION;
extern DOV_API const char* const DOV_ID_LOAD_DATA;
extern DOV_API const char* const DOV_ID_LOAD_PLUGINS;
extern DOV_API const char* const DOV_ID_PARAM_ERROR;
extern DOV_API const char* const DOV_ID_REGISTER_PLUGINS;
extern DOV_API const char* const DOV_ID_RESTORE_ERROR;
extern DOV_API const char* const DOV_ID_SAVE_ERROR;
extern DOV_API const char* const DOV_ID_START_ERROR;

}  // namespace dov
