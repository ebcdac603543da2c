#include "identifier/tarnwick.h"

CTarnwick::CTarnwick(CAppCore& app) : app_(app) {}

void CTarnwick::Open() { (void)app_; }
