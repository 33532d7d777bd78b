// What a command file needs from the engine: the record, the session, the command lists, dispatch, output,
// prompts, the shared handlers and validators, the parameter image and the refusal texts.
#ifndef CMDPOST_ENGINE_CLI_H
#define CMDPOST_ENGINE_CLI_H

#include "engine/cmdtable.h"
#include "engine/dispatch.h"
#include "engine/generic.h"
#include "engine/image.h"
#include "engine/output.h"
#include "engine/prompt.h"
#include "engine/record.h"
#include "engine/refusals.h"
#include "engine/session.h"
#include "util/debug.h"

#endif
