#include "assistant/ask.h"

namespace plugin {

AskState::AskState(Plugin& p) : plugin(p) {}
AskState::~AskState() { stop(); }
void AskState::stop() { stopping.store(true); }
void AskState::runTasks() {}
bool AskState::asked(bool) { return false; }
bool AskState::keepKey(const std::string&) { return false; }
void AskState::ask(const std::string&) {}

}  // namespace plugin
