// The engine's version text: the banner's and VERSION$'s.
#pragma once

#define RUN_VERSION_TEXT "ver.1.32T"
