-- Check of the built-in archive: found through the entry 0:/base/?.lua.
return { name = "selftest", folder = "base" }
