#pragma once
// The GObject side of the accessible tree: one ATK object type per set of facets (the ATK interfaces an object
// offers beyond AtkObject and AtkComponent), each reading its record (accessible_tree.hpp), and the toolkit's part
// of AtkUtil (the root object, the toolkit's name, and the global event listeners atk-bridge hooks its signal
// forwarding onto).

#include "vorn_ui/atspi/accessible_tree.hpp"

namespace vorn_ui::atspi {

// A new ATK object for `record` (its type from record.facets); the caller owns the one reference.
[[nodiscard]] AtkObject* new_atk_object(Accessible& record);
// The record behind one of our objects; none once detached or for an object that is not ours.
[[nodiscard]] Accessible* record_of(AtkObject* object);
// Cuts an object loose from its record: from now on it answers as defunct (assistive tools may still hold it).
void detach_atk_object(AtkObject* object);

// Makes this toolkit ATK's implementation (AtkUtil): atk_get_root() answers `root` (none: no root), and global
// event listeners ("Toolkit:Type:signal[:detail]") become emission hooks on that signal.
void install_atk_util(AtkObject* root);

}  // namespace vorn_ui::atspi
