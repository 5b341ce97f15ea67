/*
 * Looks up the host's function tables by suite name at version 1 and turns their outcomes into
 * action results and messages. FetchSuites has to succeed before the property, effect or param
 * table is called through; PostError checks the optional message table itself.
 */
#include "suites.h"

namespace ofx_plugin {

bool FetchSuites(const OfxHost* host, Suites& suites) {
  // Clears pointers from an earlier fetch, so the early return below leaves them null.
  suites = Suites{};
  if (host == nullptr || host->fetchSuite == nullptr) return false;
  OfxPropertySetHandle h = host->host;
  suites.property =
      static_cast<const OfxPropertySuiteV1*>(host->fetchSuite(h, kOfxPropertySuite, 1));
  suites.effect =
      static_cast<const OfxImageEffectSuiteV1*>(host->fetchSuite(h, kOfxImageEffectSuite, 1));
  suites.param =
      static_cast<const OfxParameterSuiteV1*>(host->fetchSuite(h, kOfxParameterSuite, 1));
  suites.thread =
      static_cast<const OfxMultiThreadSuiteV1*>(host->fetchSuite(h, kOfxMultiThreadSuite, 1));
  suites.message = static_cast<const OfxMessageSuiteV1*>(host->fetchSuite(h, kOfxMessageSuite, 1));
  return suites.property != nullptr && suites.effect != nullptr && suites.param != nullptr;
}

OfxStatus ActionStatus(OfxStatus suite_status) {
  if (suite_status == kOfxStatOK || suite_status == kOfxStatErrMemory) return suite_status;
  return kOfxStatFailed;
}

void PostError(const Suites& suites, const void* effect, const char* text) {
  if (suites.message == nullptr || suites.message->message == nullptr) return;
  // The fixed "%s" format prints a percent sign in `text` literally.
  suites.message->message(const_cast<void*>(effect), kOfxMessageError, "", "%s", text);
}

}  // namespace ofx_plugin
