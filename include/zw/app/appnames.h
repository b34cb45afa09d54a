// The application's message vocabulary: the generated name tables and the
// registrars that enter the message and field names into the core's registries.
#pragma once

#include "zw/app/app_ag.h"

namespace zw {

void systemmsgkey_register();
void systemmsg_register();
void barcodemsgkey_register();
void barcodemsg_register();
void filemsgkey_register();
void filemsg_register();
void imagemsgkey_register();
void imagemsg_register();
void pythonmsgkey_register();
void pythonmsg_register();
// All ten, in the order above.
void appnames_register();

}  // namespace zw
