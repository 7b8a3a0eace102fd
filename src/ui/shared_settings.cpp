#include "ui/shared_settings.h"

namespace quillet::ui {

SharedSettings SharedSettings::load() { return SharedSettings(load_config()); }

SharedSettings::SharedSettings(Config config) : record_(std::make_shared<Config>(std::move(config))) {}

Status SharedSettings::change(const std::function<void(Config&)>& change) {
  change(*record_);
  return save_config(*record_);
}

void SharedSettings::replace(Config config) { *record_ = std::move(config); }

}  // namespace quillet::ui
