/*
 * Reads and writes the stored update URLs through the process's network helper; without a helper,
 * reads give "" and writes do nothing.
 */
#include "console/Sheets/CodeURLStore.h"

#include "foundation/Network.h"

std::string NetworkCodeURLs::GetCodeURL() const {
  Network* network = gpNetwork.Get();
  return network ? network->GetCodeURL() : std::string();
}

void NetworkCodeURLs::SetGetCodeURL(const std::string& text) {
  if (Network* network = gpNetwork.Get()) network->SetGetCodeURL(text);
}
