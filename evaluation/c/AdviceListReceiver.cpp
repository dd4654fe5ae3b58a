#include "AdviceListReceiver.h"

InspectorContext* AdviceListReceiver::context = nullptr;
