#include "platform/macos/scheme_handler.h"

#include "platform/macos/strings.h"
#include "platform/webview_base.h"

#include <atomic>
#include <memory>

using pensly::platform::Headers;
using pensly::platform::SchemeRequest;
using pensly::platform::SchemeResponder;
using pensly::platform::SchemeResponse;
using pensly::platform::WebviewBase;
using pensly::platform::macos::toNSString;
using pensly::platform::macos::toString;

namespace {

// The body as the bridge reads every body (WebviewBase::readBody).
std::vector<std::uint8_t> readBody(NSURLRequest* request) {
    if (NSData* body = request.HTTPBody) {
        std::size_t at = 0;
        return WebviewBase::readBody([&](std::uint8_t* buffer, std::size_t size) {
            const std::size_t n = std::min<std::size_t>(size, body.length - at);
            [body getBytes:buffer range:NSMakeRange(at, n)];
            at += n;
            return static_cast<std::ptrdiff_t>(n);
        });
    }
    NSInputStream* stream = request.HTTPBodyStream;
    if (!stream) return {};
    [stream open];
    auto out = WebviewBase::readBody([&](std::uint8_t* buffer, std::size_t size) {
        return static_cast<std::ptrdiff_t>([stream read:buffer maxLength:size]);
    });
    [stream close];
    return out;
}

NSHTTPURLResponse* httpResponse(NSURL* url, const SchemeResponse& response) {
    NSMutableDictionary<NSString*, NSString*>* fields = [NSMutableDictionary dictionary];
    for (const auto& [name, value] : response.headers) {
        NSString* key = toNSString(name);
        // One field per name: repeated ones are joined as HTTP allows.
        if (NSString* earlier = fields[key])
            fields[key] = [NSString stringWithFormat:@"%@, %@", earlier, toNSString(value)];
        else
            fields[key] = toNSString(value);
    }
    return [[NSHTTPURLResponse alloc] initWithURL:url
                                       statusCode:response.status
                                      HTTPVersion:@"HTTP/1.1"
                                     headerFields:fields];
}

} // namespace

@implementation PenslySchemeHandler {
    std::function<void(SchemeRequest, SchemeResponder)> _handler;
    // Tasks started and neither answered nor stopped yet.
    NSMutableSet* _live;
}

- (instancetype)initWithScheme:(const pensly::platform::SchemeSpec&)scheme {
    if ((self = [super init])) {
        _handler = scheme.handler;
        _live = [NSMutableSet set];
    }
    return self;
}

- (void)webView:(WKWebView*)webView startURLSchemeTask:(id<WKURLSchemeTask>)task {
    (void)webView;
    NSURLRequest* request = task.request;
    if (!_handler) {
        [task didFailWithError:[NSError errorWithDomain:NSURLErrorDomain
                                                   code:NSURLErrorFileDoesNotExist
                                               userInfo:nil]];
        return;
    }
    [_live addObject:task];
    SchemeRequest r;
    r.method = request.HTTPMethod ? toString(request.HTTPMethod) : "GET";
    r.uri = toString(request.URL.absoluteString);
    NSDictionary<NSString*, NSString*>* fields = request.allHTTPHeaderFields;
    for (NSString* name in fields)
        r.headers.emplace_back(toString(name), toString(fields[name]));
    r.readBody = [request] { return readBody(request); };
    __weak PenslySchemeHandler* weakSelf = self;
    __weak id<WKURLSchemeTask> weakTask = task;
    SchemeResponder respond = WebviewBase::responder(
        [](std::function<void()> run) {
            auto job = std::make_shared<std::function<void()>>(std::move(run));
            dispatch_async(dispatch_get_main_queue(), ^{
              (*job)();
            });
        },
        [weakSelf, weakTask](SchemeResponse response) {
            [weakSelf finish:weakTask with:response];
        });
    _handler(std::move(r), std::move(respond));
}

- (void)webView:(WKWebView*)webView stopURLSchemeTask:(id<WKURLSchemeTask>)task {
    (void)webView;
    [_live removeObject:task];
}

- (void)finish:(id<WKURLSchemeTask>)task with:(const SchemeResponse&)response {
    if (!task || ![_live containsObject:task]) return; // stopped meanwhile
    [_live removeObject:task];
    NSData* body = [NSData dataWithBytes:response.body.data() length:response.body.size()];
    // WebKit raises when a task it has given up on is answered; nothing of
    // that may cross into the shell.
    @try {
        [task didReceiveResponse:httpResponse(task.request.URL, response)];
        [task didReceiveData:body];
        [task didFinish];
    } @catch (NSException* exception) {
        (void)exception;
    }
}

@end
