// The applet library: the frame (runner and pool, messages, usage texts)
// and the support routines every applet stands on.
#pragma once

#include "applets/libap/applet_fdio.h"
#include "applets/libap/applet_getopt.h"
#include "applets/libap/applet_lines.h"
#include "applets/libap/applet_msg.h"
#include "applets/libap/applet_num.h"
#include "applets/libap/applet_open.h"
#include "applets/libap/applet_read.h"
#include "applets/libap/applet_run.h"
#include "applets/libap/applet_slist.h"
#include "applets/libap/applet_strs.h"
#include "applets/libap/applet_text.h"
#include "applets/libap/applet_usage.h"
#include "applets/libap/applet_utf8.h"
#include "applets/libap/applet_xfuncs.h"
#include "applets/libap/applet_xnum.h"
#include "applets/libap/applet_xsys.h"
