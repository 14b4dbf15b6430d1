#pragma once
// The file address of a task: checked and cut when the task is added, turned into what goes
// on the wire, and resolved against redirect targets. The reading itself lives with the page
// fetch's in web/address.h; the engine names it as its own.

#include "web/address.h"

namespace tb::downloads {

using web::Address;
using web::defaultReferer;
using web::lastAddressPart;
using web::parseAddress;
using web::resolveLocation;
using web::wireUrl;

}  // namespace tb::downloads
