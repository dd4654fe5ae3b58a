// A test inspector library: a version block from the build's definitions
// and one exported function, or (on purpose) no block or a reference that no
// library defines.
#include "VersionBlock.h"

#ifndef KLD_INSPECTOR_NO_VERSION_BLOCK
KLD_VERSION_BLOCK(KLD_VERSION_PAIR("ContextRange", KLD_INSPECTOR_CONTEXT_RANGE)
                      KLD_VERSION_PAIR("LanguageRegistrationRange", KLD_INSPECTOR_LANGUAGE_RANGE)
                          KLD_VERSION_PAIR("ModuleName", KLD_INSPECTOR_MODULE_NAME));
#endif

#ifdef KLD_INSPECTOR_UNRESOLVED_SYMBOL
extern "C" void kld_inspector_symbol_nobody_defines();
#endif

extern "C" __attribute__((visibility("default"))) int kld_test_inspector_answer() {
#ifdef KLD_INSPECTOR_UNRESOLVED_SYMBOL
  kld_inspector_symbol_nobody_defines();
#endif
  return 42;
}
