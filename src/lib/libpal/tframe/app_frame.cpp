/*
 * Defines the shared g_app record, zeroed until its fields are set.
 */
#include "libpal/tframe/app_frame.h"

app_frame g_app;
