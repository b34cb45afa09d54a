--[[
Pelloro 5 tethering link for Lightroom.

The plug-in listens on two TCP ports of this computer, and Pelloro 5 connects
to both:
  - requestPort: Pelloro reads the plug-in's JSON requests here, one request
    per write;
  - publisherPort: Pelloro writes its replies and every event here, one JSON
    text per line.
The ports are Pelloro's options lightroomServerEndpoint and
lightroomPublisherEndpoint; change both sides together.

Installing the plug-in from Pelloro's options writes locationFile beside this
file: it holds the folder of the Pelloro program (no newline), which the
plug-in starts with "--lightroom".
]]

return {
    LrSdkVersion = 6.0,
    LrSdkMinimumVersion = 6.0,
    LrToolkitIdentifier = "example.zellwin.pelloro5",
    LrPluginName = "Pelloro 5",
    VERSION = { major = 5, minor = 1, revision = 0 },

    PelloroLink = {
        requestPort = 54556,
        publisherPort = 54555,
        locationFile = "PE5Location.txt",
        programArguments = { "--lightroom" },
    },
}
