#include "MessageReceiver.h"

MessageReceiver& MessageReceiver::ignore() {
  static MessageReceiver instance;
  return instance;
}
