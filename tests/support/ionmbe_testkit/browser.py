"""A headless Chromium (Debian's, driven by chromedriver through Selenium)
for the tests and the benchmark of report.html: no network, no first-run
work, a fresh profile. Set IONMBE_CHROMIUM and IONMBE_CHROMEDRIVER to use
others."""
import os
import shutil


def chromium():
    return os.environ.get("IONMBE_CHROMIUM") or shutil.which("chromium") or shutil.which("chromium-browser")


def chromedriver():
    return os.environ.get("IONMBE_CHROMEDRIVER") or shutil.which("chromedriver")


def missing():
    try:
        import selenium  # noqa: F401
    except ImportError:
        return "python3-selenium is not installed"
    if not chromium():
        return "chromium is not installed"
    if not chromedriver():
        return "chromium-driver is not installed"
    return None


def browser(profile):
    from selenium import webdriver
    from selenium.webdriver.chrome.service import Service

    options = webdriver.ChromeOptions()
    options.binary_location = chromium()
    flags = [
        "--headless",
        "--disable-gpu",
        "--disable-quic",
        "--no-first-run",
        "--disable-background-networking",
        "--disable-component-update",
        "--disable-sync",
        f"--user-data-dir={profile}",
        "--window-size=1200,900",
        "--proxy-server=http://127.0.0.1:9",
        "--host-resolver-rules=MAP * ~NOTFOUND",
    ]
    if os.geteuid() == 0:
        flags.append("--no-sandbox")
    for flag in flags:
        options.add_argument(flag)
    options.set_capability("goog:loggingPrefs", {"browser": "ALL", "performance": "ALL"})
    driver = webdriver.Chrome(service=Service(chromedriver()), options=options)
    driver.execute_cdp_cmd("Network.enable", {})
    driver.execute_cdp_cmd(
        "Network.emulateNetworkConditions",
        {"offline": True, "latency": 0, "downloadThroughput": 0, "uploadThroughput": 0},
    )
    return driver
