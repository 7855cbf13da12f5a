// Shader hot reload: a new text for one embedded shader file is compiled into every program that
// includes it, applied only when all compile, and put back when the scene then fails to build.
#include <algorithm>

#include "tarn/gpu.h"
#include "tarn/log.h"
#include "tarn/renderer.h"
#include "tarn/shaders.h"

namespace tarn {

// One reload in progress, shared by the programs compiled for it.
struct Renderer::ReloadCheck {
  // Held here so that an answer arriving late can still test whether the renderer exists.
  std::shared_ptr<CallbackState> state;
  std::string name;
  std::string text;
  std::string errors;    // "part:line:column: message" lines
  uint32_t pending = 0;  // programs still compiling
};

namespace {

// One program compiled for a reload; freed by its compilation answer.
struct Request {
  std::shared_ptr<Renderer::ReloadCheck> check;
  WGPUShaderModule module = nullptr;
  std::vector<std::pair<std::string, uint64_t>> parts;  // part name, first line in the joined text
};

}  // namespace

bool Renderer::reloadShader(std::string_view name, std::string text) {
  // For "model-skin.wgsl" these are the file itself and the embedded programs that take it as
  // prefix, so a change to the shared prefix is tested in each.
  std::vector<std::string_view> users = shadersUsing(name);
  if (users.empty()) return false;
  // With no ready device there is nothing to compile on: the text goes straight into the table,
  // unchecked, and no earlier text is saved for reloadSteps to restore.
  if (state_ != RenderStatus::Ready || gpu_.device == nullptr) {
    replaceShader(name, std::move(text));
    return true;
  }
  auto check = std::make_shared<ReloadCheck>();
  check->state = callbackState_;
  check->name = std::string(name);
  check->text = std::move(text);
  // The full count is set before the first request, so an early answer cannot bring it to zero
  // while other programs are still to be submitted.
  check->pending = uint32_t(users.size());
  for (std::string_view program : users) {
    auto request = std::make_unique<Request>();
    request->check = check;
    std::string source;
    uint64_t line = 1;
    for (std::string_view part : shaderParts(program)) {
      // The new text is not in the table yet, so it is substituted here; the other parts come from
      // the table with their earlier replacements.
      std::string_view partText = part == name ? std::string_view(check->text) : shaderFile(part);
      if (!request->parts.empty()) source += '\n';
      request->parts.emplace_back(std::string(part), line);
      source += partText;
      // The extra one is the joining line feed. A prefix with 3 line feeds starts at 1 and puts
      // the next part at 1 + 3 + 1 = 5.
      line += uint64_t(std::count(partText.begin(), partText.end(), '\n')) + 1;
    }
    // A faulty text must not reach the uncaptured-error handler, which could fail the renderer:
    // the scope takes the error and its answer ignores it.
    wgpuDevicePushErrorScope(gpu_.device, WGPUErrorFilter_Validation);
    WGPUShaderSourceWGSL wgsl = WGPU_SHADER_SOURCE_WGSL_INIT;
    wgsl.code = toView(source);
    WGPUShaderModuleDescriptor desc = WGPU_SHADER_MODULE_DESCRIPTOR_INIT;
    desc.nextInChain = &wgsl.chain;
    request->module = wgpuDeviceCreateShaderModule(gpu_.device, &desc);
    WGPUPopErrorScopeCallbackInfo ignore = WGPU_POP_ERROR_SCOPE_CALLBACK_INFO_INIT;
    ignore.mode = WGPUCallbackMode_AllowProcessEvents;
    ignore.callback = [](WGPUPopErrorScopeStatus, WGPUErrorType, WGPUStringView, void*, void*) {};
    wgpuDevicePopErrorScope(gpu_.device, ignore);

    WGPUCompilationInfoCallbackInfo info = WGPU_COMPILATION_INFO_CALLBACK_INFO_INIT;
    info.mode = WGPUCallbackMode_AllowProcessEvents;
    info.callback = &Renderer::compilationAnswer;
    // Copied out first, because request is null after release() and the answer frees the Request.
    WGPUShaderModule module = request->module;
    info.userdata1 = request.release();
    wgpuShaderModuleGetCompilationInfo(module, info);
  }
  return true;
}

void Renderer::compilationAnswer(WGPUCompilationInfoRequestStatus status,
                                 const WGPUCompilationInfo* info, void* userdata1, void*) {
  std::unique_ptr<Request> request(static_cast<Request*>(userdata1));
  release(request->module);
  ReloadCheck& check = *request->check;
  if (status != WGPUCompilationInfoRequestStatus_Success || info == nullptr) {
    // Counts as an error, so a program whose result is unknown blocks the reload.
    check.errors += "compilation info unavailable\n";
  } else {
    for (size_t i = 0; i < info->messageCount; ++i) {
      const WGPUCompilationMessage& message = info->messages[i];
      if (message.type != WGPUCompilationMessageType_Error) continue;
      const auto* part = &request->parts.front();
      for (const auto& candidate : request->parts) {
        if (candidate.second <= message.lineNum) part = &candidate;
      }
      std::string_view text = fromView(message.message);
      if (text.empty()) text = "Unknown GPU error";
      uint64_t line = message.lineNum >= part->second ? message.lineNum - part->second + 1 : 0;
      check.errors += part->first + ':' + std::to_string(line) + ':' +
                      std::to_string(message.linePos) + ": " + std::string(text) + '\n';
    }
  }
  check.pending -= 1;
  // Only the last answer decides, once the errors of all programs are gathered. The request keeps
  // the check alive until this function returns.
  if (check.pending == 0 && check.state->renderer != nullptr) reloadChecked(check);
}

void Renderer::reloadChecked(ReloadCheck& check) {
  Renderer& self = *check.state->renderer;
  if (!check.errors.empty()) {
    self.reloadFailures_ += 1;
    logFormat(LogLevel::Error, "%s did not compile; keeping it as it was:\n%s", check.name.c_str(),
              check.errors.c_str());
    return;
  }
  // Only the first text is saved while a reload is unsettled: if B and then C replace A before the
  // scene is ready, a failure restores A. The copy must precede replaceShader, which overwrites
  // the text that shaderFile may be viewing.
  if (!self.previousShaders_.contains(check.name)) {
    self.previousShaders_.emplace(check.name, std::string(shaderFile(check.name)));
  }
  replaceShader(check.name, std::move(check.text));
  // The scenes are not rebuilt inside the GPU callback; reloadSteps does it later.
  self.remakePending_ = true;
  self.shaderReloads_ += 1;
  logFormat(LogLevel::Info, "Reloaded %s", check.name.c_str());
}

void Renderer::releaseScenesForRemake() {
  settleScene();
  for (SceneSlot& slot : scenes_) {
    if (!slot.initialised) continue;
    if (slot.scene->releaseDevice()) {
      slot.initialised = false;
    } else {
      logMessage(LogLevel::Warning, "A scene cannot release its device, so keeps its shaders");
    }
  }
  // Saved texts mean this remake tries out a reload, so reloadSteps must watch how the scene ends.
  if (!previousShaders_.empty()) reloadPending_ = true;
}

void Renderer::reloadSteps() {
  // The outcome of the last remake is settled before a new one starts.
  if (reloadPending_ && current_ != nullptr && state_ == RenderStatus::Ready) {
    if (current_->status == RenderStatus::Failed) {
      reloadPending_ = false;
      for (auto& [name, text] : previousShaders_) {
        logFormat(LogLevel::Error, "Restoring %s after shader reload failed: %s", name.c_str(),
                  current_->error.c_str());
        replaceShader(name, std::move(text));
        reloadFailures_ += 1;
      }
      // Leaves the failed state so that the scene can be built again with the restored texts.
      current_->status = RenderStatus::Waiting;
      current_->error.clear();
      remakePending_ = true;
      // Emptied before the remake below, so releaseScenesForRemake does not set reloadPending_
      // again and a scene that also fails with the old texts is not restored in a loop.
      previousShaders_.clear();
    } else if (current_->status == RenderStatus::Ready && !remakePending_) {
      reloadPending_ = false;
      previousShaders_.clear();
    }
  }
  if (remakePending_ && state_ == RenderStatus::Ready) {
    remakePending_ = false;
    releaseScenesForRemake();
    // Tested again because the state may have changed during the release.
    if (state_ == RenderStatus::Ready) initializeScene();
  }
}

void Renderer::remakeScenes() {
  // This remake also serves a waiting one, which would otherwise rebuild the scenes twice.
  remakePending_ = false;
  releaseScenesForRemake();
  if (state_ == RenderStatus::Ready) initializeScene();
}

}  // namespace tarn
