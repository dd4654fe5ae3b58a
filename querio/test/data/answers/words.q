Q: setting "HKEY_LOCAL_MACHINE\Software\Klonda\CorvaneClient\Settings\Client\_Colour"
Q: setting names "HKEY_LOCAL_MACHINE\Software\Klonda\CorvaneClient\Settings\Client\_"
Q: setting "HKEY_LOCAL_MACHINE\Software\Klonda\CorvaneClient\Settings\Client\_DateOnly"
Q: setting "Software\Klonda\CorvaneClient\Settings\Client\_Colour"
Q: library present "HostApplication"
Q: library present "libEngine.so"
Q: library present "LIBENGINE.SO"
Q: library index present 1
Q: library index present 2
Q: library index present 3
Q: library present "libTestInspector.so"
