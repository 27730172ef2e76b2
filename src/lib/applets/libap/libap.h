// The applet library's frame: runner and pool, messages, usage texts.
#pragma once

#include "applets/libap/applet_msg.h"
#include "applets/libap/applet_run.h"
#include "applets/libap/applet_usage.h"
