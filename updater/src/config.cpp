/*
 * Builds both manifest addresses from the hosts given as build settings, stops the build when
 * either is missing, and shares one default Config that is created on first use.
 */
#include "quillery/updater/config.hpp"

#ifndef QUILLERY_UPDATE_PRIMARY_HOST
#error "QUILLERY_UPDATE_PRIMARY_HOST is a build setting"
#endif
#ifndef QUILLERY_UPDATE_FALLBACK_HOST
#error "QUILLERY_UPDATE_FALLBACK_HOST is a build setting"
#endif

namespace quillery::updater {

const char* const PRIMARY_MANIFEST_URL = "https://" QUILLERY_UPDATE_PRIMARY_HOST "/latest.json";
const char* const FALLBACK_MANIFEST_URL = "https://" QUILLERY_UPDATE_FALLBACK_HOST "/api/version.json";

const Config& Config::shipped() {
    static const Config config;
    return config;
}

}  // namespace quillery::updater
