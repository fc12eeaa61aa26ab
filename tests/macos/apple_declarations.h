/*
 * Adds declarations only, so that the backend's WebKit, dispatch and newer AppKit calls type-check
 * against GNUstep. Categories add selectors to classes GNUstep already has, while the new classes
 * and protocols give WebKit's shapes. The extern "C" constants and functions name C symbols
 * without defining them. Apart from the static enumerator aliases and the dispatch macro, nothing
 * here carries a value or a body, so compiling against this header checks signatures and types
 * only.
 */
#pragma once
// The Apple SDK names that the macOS backend uses and that GNUstep's AppKit
// and Foundation do not declare: WebKit's classes and protocols, the main
// dispatch queue, and a few newer AppKit names. Each is declared as Apple's
// SDK declares it (nullability and availability annotations left out). Used
// only by the compile check in this folder; a Mac build reads the SDK.
#import <AppKit/AppKit.h>

// Availability annotations are checked only by Apple's compiler.
#ifndef API_AVAILABLE
#define API_AVAILABLE(...)
#endif

// AppKit and Foundation names newer than GNUstep's headers.
typedef NSRect CGRect;
// These keys and types are plain NSString pointers, as in the SDK; extern "C" keeps the constants'
// symbol names unmangled, which matters because this header is compiled as Objective-C++.
typedef NSString* NSAboutPanelOptionKey;
extern "C" NSAboutPanelOptionKey const NSAboutPanelOptionApplicationName;
typedef NSString* NSPasteboardType;
typedef NSString* NSPasteboardReadingOptionKey;
// Used as a key in the options dictionary taken by readObjectsForClasses:options:, declared
// further down.
extern "C" NSPasteboardReadingOptionKey const NSPasteboardURLReadingFileURLsOnlyKey;
extern "C" NSPasteboardType const NSPasteboardTypeFileURL;
// Enumerators of NSEventType and NSEventModifierFlags in the SDK: the
// older names' values.
static const NSEventType NSEventTypeApplicationDefined = NSApplicationDefined;
// Each alias is static, so every file that includes the header gets its own copy and no duplicate
// symbol arises at link time; the values stay GNUstep's own, so comparisons against the newer
// names match the events GNUstep reports.
static const NSEventType NSEventTypeKeyDown = NSKeyDown;
// The modifier aliases are bit masks, so they combine with | and are tested with & exactly as the
// older names are.
static const NSEventModifierFlags NSEventModifierFlagShift = NSShiftKeyMask;
static const NSEventModifierFlags NSEventModifierFlagControl = NSControlKeyMask;
static const NSEventModifierFlags NSEventModifierFlagOption = NSAlternateKeyMask;
static const NSEventModifierFlags NSEventModifierFlagCommand = NSCommandKeyMask;
static const NSBitmapFormat NSBitmapFormatAlphaNonpremultiplied =
    NSAlphaNonpremultipliedBitmapFormat;

// A category interface with no matching @implementation only tells the compiler that the selector
// exists; the method itself must be found on the class at run time when it is sent.
@interface NSApplication (AppleDeclarations)
@property(readonly, strong) NSAppearance* effectiveAppearance;
- (BOOL)setActivationPolicy:(NSApplicationActivationPolicy)activationPolicy;
@end

@interface NSView (AppleDeclarations)
- (void)viewDidChangeEffectiveAppearance;
@end

@interface NSWindow (AppleDeclarations)
- (void)toggleFullScreen:(id)sender;
@end

@interface NSScreen (AppleDeclarations)
@property(readonly, copy) NSString* localizedName;
@end

@interface NSMenu (AppleDeclarations)
- (BOOL)popUpMenuPositioningItem:(NSMenuItem*)item
                      atLocation:(NSPoint)location
                          inView:(NSView*)view;
@end

@interface NSAlert (AppleDeclarations)
@property(strong) NSView* accessoryView;
- (void)beginSheetModalForWindow:(NSWindow*)sheetWindow
               completionHandler:(void (^)(NSModalResponse returnCode))handler;
@end

@interface NSPasteboard (AppleDeclarations)
- (NSArray*)readObjectsForClasses:(NSArray<Class>*)classArray
                          options:(NSDictionary<NSPasteboardReadingOptionKey, id>*)options;
@end

@interface NSFileManager (AppleDeclarations)
- (NSArray<NSURL*>*)URLsForDirectory:(NSSearchPathDirectory)directory
                           inDomains:(NSSearchPathDomainMask)domainMask;
@end

// Grand Central Dispatch: the main queue and signal sources. Dispatch
// objects are Objective-C objects under ARC, as in the SDK.
typedef NSObject* dispatch_object_t;
// Typing every dispatch handle as NSObject* lets ARC retain and release queues and sources, so a
// source held in a strong variable stays alive without dispatch_retain or dispatch_release.
typedef NSObject* dispatch_queue_t;
typedef NSObject* dispatch_source_t;
// One block type with no arguments and no result serves both dispatch_async and a source's event
// handler.
typedef void (^dispatch_block_t)(void);
extern "C" dispatch_queue_t dispatch_get_main_queue(void);
extern "C" void dispatch_async(dispatch_queue_t queue, dispatch_block_t block);
// The signal source type is the address of an opaque extern struct; the macro takes that address,
// so callers pass DISPATCH_SOURCE_TYPE_SIGNAL as with the SDK, and the struct's contents are never
// needed.
typedef const struct dispatch_source_type_s* dispatch_source_type_t;
extern "C" const struct dispatch_source_type_s _dispatch_source_type_signal;
#define DISPATCH_SOURCE_TYPE_SIGNAL (&_dispatch_source_type_signal)
// For a signal source the handle is the signal number and the mask is unused and passed as zero;
// the event handler runs on the queue given here.
extern "C" dispatch_source_t dispatch_source_create(dispatch_source_type_t type, uintptr_t handle,
                                                    uintptr_t mask, dispatch_queue_t queue);
extern "C" void dispatch_source_set_event_handler(dispatch_source_t source,
                                                  dispatch_block_t handler);
extern "C" void dispatch_source_cancel(dispatch_source_t source);
// A new source starts suspended, so its event handler fires only after dispatch_resume; the
// handler should be set before resuming, and dispatch_source_cancel stops further handler calls.
extern "C" void dispatch_resume(dispatch_object_t object);

// Forward declarations let the protocols and signatures below name these classes before their
// @interface; WKNavigation never gets one, so it can only be held as a pointer, as loadRequest:
// and reload return it.
@class WKWebView, WKWebViewConfiguration, WKNavigationAction, WKNavigationResponse, WKDownload,
    WKWindowFeatures, WKFrameInfo, WKOpenPanelParameters, WKSecurityOrigin, WKScriptMessage,
    WKUserContentController, WKNavigation;

// A scheme task is how a handler answers one request: WebKit expects didReceiveResponse: before
// any didReceiveData:, then exactly one of didFinish or didFailWithError:.
@protocol WKURLSchemeTask <NSObject>
@property(nonatomic, readonly, copy) NSURLRequest* request;
- (void)didReceiveResponse:(NSURLResponse*)response;
- (void)didReceiveData:(NSData*)data;
- (void)didFinish;
- (void)didFailWithError:(NSError*)error;
@end

@protocol WKURLSchemeHandler <NSObject>
- (void)webView:(WKWebView*)webView startURLSchemeTask:(id<WKURLSchemeTask>)urlSchemeTask;
- (void)webView:(WKWebView*)webView stopURLSchemeTask:(id<WKURLSchemeTask>)urlSchemeTask;
@end

@protocol WKScriptMessageHandler <NSObject>
- (void)userContentController:(WKUserContentController*)userContentController
      didReceiveScriptMessage:(WKScriptMessage*)message;
@end

typedef NS_ENUM(NSInteger, WKUserScriptInjectionTime) {
    // NS_ENUM values follow declaration order from zero, so each enum's order here must match the
    // SDK's numbering; inserting or reordering a name would send WebKit a different value.
    WKUserScriptInjectionTimeAtDocumentStart,
    WKUserScriptInjectionTimeAtDocumentEnd
};

typedef NS_ENUM(NSInteger, WKNavigationResponsePolicy) {
    WKNavigationResponsePolicyCancel,
    WKNavigationResponsePolicyAllow,
    WKNavigationResponsePolicyDownload,
};

typedef NS_ENUM(NSInteger, WKMediaCaptureType) {
    WKMediaCaptureTypeCamera,
    WKMediaCaptureTypeMicrophone,
    WKMediaCaptureTypeCameraAndMicrophone,
};

typedef NS_ENUM(NSInteger, WKPermissionDecision) {
    WKPermissionDecisionPrompt,
    WKPermissionDecisionGrant,
    WKPermissionDecisionDeny,
};

@interface WKSecurityOrigin : NSObject
@property(nonatomic, readonly, copy) NSString* protocol;
@property(nonatomic, readonly, copy) NSString* host;
@property(nonatomic, readonly) NSInteger port;
@end

@interface WKFrameInfo : NSObject <NSCopying>
@property(nonatomic, readonly, getter=isMainFrame) BOOL mainFrame;
@property(nonatomic, readonly, copy) NSURLRequest* request;
// Together these identify where a script message or dialog came from: mainFrame separates the
// top-level frame from subframes, request gives the frame's address and securityOrigin its scheme,
// host and port.
@property(nonatomic, readonly) WKSecurityOrigin* securityOrigin;
@end

@interface WKScriptMessage : NSObject
@property(nonatomic, readonly, copy) id body;
// The message's webView is weak, so it may be nil once that view is gone; body is typed id, so its
// class must be checked before it is read as a string or dictionary.
@property(nonatomic, readonly, weak) WKWebView* webView;
@property(nonatomic, readonly, copy) WKFrameInfo* frameInfo;
@property(nonatomic, readonly, copy) NSString* name;
@end

@interface WKContentWorld : NSObject
@property(class, nonatomic, readonly) WKContentWorld* pageWorld;
+ (WKContentWorld*)worldWithName:(NSString*)name;
// pageWorld is shared with the page's own scripts while worldWithName: gives a separate world; the
// content-world variants of the script and handler methods below accept either.
@property(nonatomic, readonly, copy) NSString* name;
@end

@interface WKUserScript : NSObject <NSCopying>
- (instancetype)initWithSource:(NSString*)source
                 injectionTime:(WKUserScriptInjectionTime)injectionTime
              forMainFrameOnly:(BOOL)forMainFrameOnly;
- (instancetype)initWithSource:(NSString*)source
                 injectionTime:(WKUserScriptInjectionTime)injectionTime
              forMainFrameOnly:(BOOL)forMainFrameOnly
                inContentWorld:(WKContentWorld*)contentWorld;
@end

@interface WKUserContentController : NSObject <NSSecureCoding>
- (void)addUserScript:(WKUserScript*)userScript;
- (void)addScriptMessageHandler:(id<WKScriptMessageHandler>)scriptMessageHandler
                           name:(NSString*)name;
- (void)addScriptMessageHandler:(id<WKScriptMessageHandler>)scriptMessageHandler
                   contentWorld:(WKContentWorld*)world
                           name:(NSString*)name;
- (void)removeScriptMessageHandlerForName:(NSString*)name;
- (void)removeScriptMessageHandlerForName:(NSString*)name
                             contentWorld:(WKContentWorld*)contentWorld;
@end

@interface WKWebsiteDataStore : NSObject <NSSecureCoding>
+ (WKWebsiteDataStore*)defaultDataStore;
@end

@interface WKPreferences : NSObject <NSSecureCoding>
@property(nonatomic) BOOL javaScriptCanOpenWindowsAutomatically;
@end

@interface WKWebViewConfiguration : NSObject <NSSecureCoding, NSCopying>
@property(nonatomic, strong) WKUserContentController* userContentController;
// These properties are strong, so a configuration keeps its content controller, data store and
// preferences alive for as long as it exists.
@property(nonatomic, strong) WKWebsiteDataStore* websiteDataStore;
@property(nonatomic, strong) WKPreferences* preferences;
- (void)setURLSchemeHandler:(id<WKURLSchemeHandler>)urlSchemeHandler
               forURLScheme:(NSString*)urlScheme;
@end

@interface WKNavigationAction : NSObject
@property(nonatomic, readonly, copy) NSURLRequest* request;
@end

@interface WKNavigationResponse : NSObject
@property(nonatomic, readonly, getter=isForMainFrame) BOOL forMainFrame;
// forMainFrame and canShowMIMEType are what a decidePolicyForNavigationResponse: handler has to go
// on when it picks one of the three navigation response policies above.
@property(nonatomic, readonly, copy) NSURLResponse* response;
@property(nonatomic, readonly) BOOL canShowMIMEType;
@end

@interface WKWindowFeatures : NSObject
@end

@interface WKOpenPanelParameters : NSObject
@property(nonatomic, readonly) BOOL allowsDirectories;
// Only these two panel options are declared, so reading any other property of the open-panel
// parameters would not compile against this header.
@property(nonatomic, readonly) BOOL allowsMultipleSelection;
@end

@protocol WKDownloadDelegate;

// The delegate is weak, so whoever sets it must keep it alive for the whole download;
// NSProgressReporting gives the download a progress property.
@interface WKDownload : NSObject <NSProgressReporting>
@property(nonatomic, weak) id<WKDownloadDelegate> delegate;
@end

@protocol WKDownloadDelegate <NSObject>
- (void)download:(WKDownload*)download
    decideDestinationUsingResponse:(NSURLResponse*)response
                 suggestedFilename:(NSString*)suggestedFilename
                 completionHandler:(void (^)(NSURL* destination))completionHandler;
@end

@protocol WKNavigationDelegate <NSObject>
@optional
- (void)webView:(WKWebView*)webView
    decidePolicyForNavigationResponse:(WKNavigationResponse*)navigationResponse
                      decisionHandler:(void (^)(WKNavigationResponsePolicy))decisionHandler;
- (void)webView:(WKWebView*)webView
    navigationResponse:(WKNavigationResponse*)navigationResponse
     didBecomeDownload:(WKDownload*)download;
- (void)webViewWebContentProcessDidTerminate:(WKWebView*)webView;
@end

@protocol WKUIDelegate <NSObject>
@optional
- (WKWebView*)webView:(WKWebView*)webView
    createWebViewWithConfiguration:(WKWebViewConfiguration*)configuration
               forNavigationAction:(WKNavigationAction*)navigationAction
                    windowFeatures:(WKWindowFeatures*)windowFeatures;
- (void)webView:(WKWebView*)webView
    runJavaScriptAlertPanelWithMessage:(NSString*)message
                      initiatedByFrame:(WKFrameInfo*)frame
                     completionHandler:(void (^)(void))completionHandler;
- (void)webView:(WKWebView*)webView
    runJavaScriptConfirmPanelWithMessage:(NSString*)message
                        initiatedByFrame:(WKFrameInfo*)frame
                       completionHandler:(void (^)(BOOL result))completionHandler;
- (void)webView:(WKWebView*)webView
    runJavaScriptTextInputPanelWithPrompt:(NSString*)prompt
                              defaultText:(NSString*)defaultText
                         initiatedByFrame:(WKFrameInfo*)frame
                        completionHandler:(void (^)(NSString* result))completionHandler;
- (void)webView:(WKWebView*)webView
    requestMediaCapturePermissionForOrigin:(WKSecurityOrigin*)origin
                          initiatedByFrame:(WKFrameInfo*)frame
                                      type:(WKMediaCaptureType)type
                           decisionHandler:(void (^)(WKPermissionDecision decision))decisionHandler;
- (void)webView:(WKWebView*)webView
    runOpenPanelWithParameters:(WKOpenPanelParameters*)parameters
              initiatedByFrame:(WKFrameInfo*)frame
             completionHandler:(void (^)(NSArray<NSURL*>* URLs))completionHandler;
@end

@interface WKWebView : NSView
- (instancetype)initWithFrame:(CGRect)frame configuration:(WKWebViewConfiguration*)configuration;
// The configuration is a copy property, so changing the returned object does not reconfigure a
// view that already exists.
@property(nonatomic, readonly, copy) WKWebViewConfiguration* configuration;
// Both delegates are weak: the view does not own them, so the backend must hold them for as long
// as the view can still call back.
@property(nonatomic, weak) id<WKNavigationDelegate> navigationDelegate;
@property(nonatomic, weak) id<WKUIDelegate> UIDelegate;
@property(nonatomic, readonly, copy) NSURL* URL;
@property(nonatomic) BOOL allowsBackForwardNavigationGestures;
@property(nonatomic) BOOL allowsMagnification;
@property(nonatomic) BOOL allowsLinkPreview;
@property(nonatomic, getter=isInspectable) BOOL inspectable;
- (WKNavigation*)loadRequest:(NSURLRequest*)request;
- (WKNavigation*)reload;
- (void)stopLoading;
- (void)evaluateJavaScript:(NSString*)javaScriptString
         completionHandler:(void (^)(id result, NSError* error))completionHandler;
@end
