// The undo history of the sound state. Recording into an open step only fills one of the fixed
// per-parameter slots; a step's vector is built once, when the outermost step closes.

#include <system_error>

#include "sound/core.h"

namespace core {

void Core::openStep(bool bulk) {
  if (stepDepth++ > 0) {
    stepBulk = stepBulk || bulk;
    return;
  }
  stepChanges.fill(std::nullopt);
  stepOrigin = presetOrigin();
  stepBulk = bulk;
}

void Core::recordStepChange(int index, double before, double after) {
  if (stepDepth == 0 || index < 0 || index >= kParamCount) return;
  auto& slot = stepChanges[index];
  if (slot) {
    slot->after = after;  // the first `before` of the step stays
  } else if (before != after) {
    slot = HistoryStep::Change{index, before, after};
  }
}

void Core::closeStep() {
  if (stepDepth == 0) return;
  if (--stepDepth > 0) return;

  HistoryStep step;
  size_t count = 0;
  for (const auto& slot : stepChanges) count += slot && slot->before != slot->after;
  step.changes.reserve(count);
  // A value brought back to where it started is no change.
  for (const auto& slot : stepChanges) {
    if (slot && slot->before != slot->after) step.changes.push_back(*slot);
  }
  step.before = std::move(stepOrigin);
  stepOrigin = PresetOrigin{};
  step.after = presetOrigin();
  step.bulk = stepBulk;

  if (step.changes.empty() && step.before == step.after) return;  // the redo list stays too
  undoSteps.push_back(std::move(step));
  if (undoSteps.size() > kMaxUndoSteps) {
    undoSteps.erase(undoSteps.begin(), undoSteps.end() - kMaxUndoSteps);
  }
  redoSteps.clear();
}

bool Core::canUndo() { return !undoSteps.empty() && stepDepth == 0; }

bool Core::canRedo() { return !redoSteps.empty() && stepDepth == 0; }

bool Core::undo() {
  if (!canUndo()) return false;
  HistoryStep step = std::move(undoSteps.back());
  undoSteps.pop_back();
  applyStep(step, true);
  redoSteps.push_back(std::move(step));
  return true;
}

bool Core::redo() {
  if (!canRedo()) return false;
  HistoryStep step = std::move(redoSteps.back());
  redoSteps.pop_back();
  applyStep(step, false);
  // No new limit check: the two lists together never hold more than kMaxUndoSteps.
  undoSteps.push_back(std::move(step));
  return true;
}

void Core::applyStep(const HistoryStep& step, bool undo) {
  used();
  for (const auto& change : step.changes) {
    const double target = undo ? change.before : change.after;
    if (step.bulk) {
      changeFromMain(change.index, target, MainChange::Kind::Silent, false);
    } else {
      // The host sees each parameter as a gesture of its own with one value event.
      setGesture(change.index, true);
      changeFromMain(change.index, paramValue(change.index), MainChange::Kind::Begin, false);
      changeFromMain(change.index, target, MainChange::Kind::Reported, false);
      setGesture(change.index, false);
      changeFromMain(change.index, target, MainChange::Kind::End, false);
    }
  }
  if (!(step.before == step.after)) setOrigin(undo ? step.before : step.after);
  if (step.bulk && !step.changes.empty()) valuesReplaced();
  stateChanged();
}

void Core::clearHistory() {
  undoSteps.clear();
  redoSteps.clear();
  stepChanges.fill(std::nullopt);
  // A step open right now closes against the sound as it is from here on.
  stepOrigin = presetOrigin();
}

std::vector<Core::PresetOrigin*> Core::historyOriginsForPath(const std::filesystem::path& path) {
  std::vector<PresetOrigin*> found;
  auto take = [&](PresetOrigin& origin) {
    if (origin.path.empty()) return;
    std::error_code error;
    if (origin.path == path || std::filesystem::equivalent(origin.path, path, error)) {
      found.push_back(&origin);
    }
  };
  for (auto* list : {&undoSteps, &redoSteps}) {
    for (auto& step : *list) {
      take(step.before);
      take(step.after);
    }
  }
  if (stepDepth > 0) take(stepOrigin);
  return found;
}

}  // namespace core
