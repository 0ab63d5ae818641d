/*
 * Keeps a command's caption, enabled state and handler, and signals only real changes.
 */
#include "platform/ui/taction.h"

TActionList::TActionList(QObject* parent) : QObject(parent) {}

TActionList::TActionList(const QString& name, QObject* parent) : QObject(parent) { setObjectName(name); }

TAction::TAction(QObject* parent) : QObject(parent) {}

TAction::TAction(const QString& name, QObject* parent) : QObject(parent) { setObjectName(name); }

void TAction::SetCaption(const QString& caption) {
  if (caption == FCaption) return;
  FCaption = caption;
  // Emitted after the field is set, because TButton::ActionChanged reads the caption back while
  // the signal is delivered.
  emit Changed();
}

void TAction::SetEnabled(bool enabled) {
  if (enabled == FEnabled) return;
  FEnabled = enabled;
  emit Changed();
}

bool TAction::Execute() {
  if (!OnExecute) return false;
  OnExecute();
  return true;
}
