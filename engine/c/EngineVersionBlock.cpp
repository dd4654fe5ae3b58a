// The engine's version block, and the two faults that the build's variants
// of the engine carry on purpose (see engine/CMakeLists.txt).
#include "VersionBlock.h"

#ifndef KLD_ENGINE_EVALUATOR_RANGE
#define KLD_ENGINE_EVALUATOR_RANGE "10-10"
#endif
#ifndef KLD_ENGINE_MODULE_NAME
#define KLD_ENGINE_MODULE_NAME "libEngine.so"
#endif

#ifndef KLD_ENGINE_NO_VERSION_BLOCK
KLD_VERSION_BLOCK(KLD_VERSION_PAIR("EvaluatorRange", KLD_ENGINE_EVALUATOR_RANGE)
                      KLD_VERSION_PAIR("LanguageRegistrationRange", "10-10")
                          KLD_VERSION_PAIR("ModuleName", KLD_ENGINE_MODULE_NAME));
#endif

#ifdef KLD_ENGINE_UNRESOLVED_SYMBOL
// A reference that no library defines, so that loading with immediate
// binding fails.
extern "C" void kld_engine_symbol_nobody_defines();
extern "C" __attribute__((used)) void kld_engine_calls_the_missing_symbol() { kld_engine_symbol_nobody_defines(); }
#endif
