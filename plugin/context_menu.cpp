// The host's context menu for a parameter, both ways: the entries we add to the host's menu
// ("Type Value…", "Reset to Default") and run, and the host's entries for a parameter, flattened
// into a list the editor shows in its own menu, run or popped up by the host.
//
// Only the 64 host parameters are offered to the host; our own populate and perform accept any id
// that names a parameter.
#include <cstring>

#include "editor/editor.h"
#include "plugin/plugin.h"

namespace plugin {

namespace {

using HostMenuItem = editor::EditorController::HostMenuItem;

constexpr clap_id kTypeValue = 1;
constexpr clap_id kResetToDefault = 2;

// The parameter index a target names, or -1.
int targetIndex(const clap_context_menu_target* target) {
  if (!target || target->kind != CLAP_CONTEXT_MENU_TARGET_KIND_PARAM ||
      target->id > formant::params::kMaxParamId)
    return -1;
  return formant::params::kParamIndices[target->id];
}

bool addEntry(const clap_context_menu_builder* builder, const char* label, clap_id action) {
  const clap_context_menu_entry entry{label, true, action};
  return builder->add_item(builder, CLAP_CONTEXT_MENU_ITEM_ENTRY, &entry);
}

bool menuPopulate(const clap_plugin* p, const clap_context_menu_target* target,
                  const clap_context_menu_builder* builder) {
  return Plugin::from(p).menuPopulate(target, builder);
}

bool menuPerform(const clap_plugin* p, const clap_context_menu_target* target, clap_id action) {
  return Plugin::from(p).menuPerform(target, action);
}

// What the host's menu gathers, flattened: the items so far, and one flag per open submenu, true
// while the items inside it are shown (it and all its parents enabled).
struct Collected {
  std::vector<HostMenuItem> items;
  std::vector<bool> open;
};

bool addItem(const clap_context_menu_builder* builder, clap_context_menu_item_kind_t kind,
             const void* data) {
  auto& collected = *static_cast<Collected*>(builder->ctx);
  const bool inside = collected.open.empty() || collected.open.back();
  HostMenuItem item;
  item.depth = int32_t(collected.open.size());
  switch (kind) {
    case CLAP_CONTEXT_MENU_ITEM_ENTRY: {
      auto* entry = static_cast<const clap_context_menu_entry*>(data);
      if (!entry || !entry->label) return false;
      item.label = entry->label;
      item.enabled = entry->is_enabled;
      item.action = entry->action_id;
      break;
    }
    case CLAP_CONTEXT_MENU_ITEM_CHECK_ENTRY: {
      auto* entry = static_cast<const clap_context_menu_check_entry*>(data);
      if (!entry || !entry->label) return false;
      item.kind = 1;
      item.label = entry->label;
      item.enabled = entry->is_enabled;
      item.checked = entry->is_checked;
      item.action = entry->action_id;
      break;
    }
    case CLAP_CONTEXT_MENU_ITEM_SEPARATOR:
      item.kind = 2;
      break;
    case CLAP_CONTEXT_MENU_ITEM_BEGIN_SUBMENU: {
      auto* submenu = static_cast<const clap_context_menu_submenu*>(data);
      item.kind = 3;
      if (submenu && submenu->label) item.label = submenu->label;
      item.enabled = !submenu || submenu->is_enabled;
      collected.open.push_back(item.enabled && inside);
      break;
    }
    case CLAP_CONTEXT_MENU_ITEM_END_SUBMENU:
      if (!collected.open.empty()) collected.open.pop_back();
      return true;
    case CLAP_CONTEXT_MENU_ITEM_TITLE: {
      auto* title = static_cast<const clap_context_menu_item_title*>(data);
      if (!title || !title->title) return false;
      item.kind = 3;
      item.label = title->title;
      item.enabled = title->is_enabled;
      break;
    }
    default:
      return false;
  }
  if (!inside) return true;  // inside a disabled submenu: nothing of it is shown
  if (item.kind == 2 || !item.label.empty()) collected.items.push_back(std::move(item));
  return true;
}

bool supports(const clap_context_menu_builder*, clap_context_menu_item_kind_t kind) {
  return kind <= CLAP_CONTEXT_MENU_ITEM_TITLE;
}

}  // namespace

const clap_plugin_context_menu kContextMenu{menuPopulate, menuPerform};

bool Plugin::menuPopulate(const clap_context_menu_target* target,
                          const clap_context_menu_builder* builder) {
  const int index = targetIndex(target);
  if (index < 0 || !builder || !builder->add_item) return true;
  if (editor && editor->typesValue(index)) addEntry(builder, "Type Value\u2026", kTypeValue);
  addEntry(builder, "Reset to Default", kResetToDefault);
  return true;
}

bool Plugin::menuPerform(const clap_context_menu_target* target, clap_id action) {
  const int index = targetIndex(target);
  if (index < 0) return false;
  switch (action) {
    case kResetToDefault:
      // One undoable gesture, reported to the host like any edit.
      beginEdit(index);
      edit(index, formant::params::kParams[size_t(index)].defaultValue);
      endEdit(index);
      return true;
    case kTypeValue:
      return editor && editor->typeValue(index);
    default:
      return false;
  }
}

namespace {

// The host's menu can be asked about this parameter: a host parameter and a host menu that
// populates.
bool asksHost(const clap_host_context_menu* menu, int index) {
  return index >= 0 && index < int(formant::params::kParamCount) && kIsHostParam[size_t(index)] &&
         menu && menu->populate;
}

clap_context_menu_target paramTarget(int index) {
  return {CLAP_CONTEXT_MENU_TARGET_KIND_PARAM, clap_id(formant::params::kParams[size_t(index)].id)};
}

}  // namespace

std::vector<editor::EditorController::HostMenuItem> Plugin::hostParamMenu(int index) {
  if (!asksHost(hostContextMenu, index)) return {};
  Collected collected;
  const clap_context_menu_builder builder{&collected, addItem, supports};
  const clap_context_menu_target target = paramTarget(index);
  if (!hostContextMenu->populate(host, &target, &builder)) return {};
  // No separator first, after another separator, or last.
  std::vector<HostMenuItem> items;
  for (HostMenuItem& item : collected.items) {
    if (item.kind == 2 && (items.empty() || items.back().kind == 2)) continue;
    items.push_back(std::move(item));
  }
  while (!items.empty() && items.back().kind == 2) items.pop_back();
  return items;
}

void Plugin::performHostMenu(int index, uint32_t action) {
  if (!asksHost(hostContextMenu, index) || !hostContextMenu->perform) return;
  const clap_context_menu_target target = paramTarget(index);
  hostContextMenu->perform(host, &target, action);
}

bool Plugin::hostPopsParamMenu(int index) {
  return asksHost(hostContextMenu, index) && hostContextMenu->can_popup && hostContextMenu->popup &&
         hostContextMenu->can_popup(host);
}

bool Plugin::popupHostParamMenu(int index, int x, int y) {
  if (!hostPopsParamMenu(index)) return false;
  const clap_context_menu_target target = paramTarget(index);
  return hostContextMenu->popup(host, &target, 0, x, y);
}

}  // namespace plugin
