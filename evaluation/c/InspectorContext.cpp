/*
 * Defines the InspectorContext destructor out of line, with default behaviour.
 */
#include "InspectorContext.h"

InspectorContext::~InspectorContext() = default;
