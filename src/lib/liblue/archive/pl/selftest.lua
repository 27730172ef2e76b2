-- Check of dotted module names: pl.selftest is 0:/pl/selftest.lua.
return { name = "pl.selftest", folder = "pl" }
