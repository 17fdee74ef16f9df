/*
 * Checks the run-time type registry, the casts between object types, the collector that owns what
 * New makes, and the error raised by calling an abstract method. Registered types stay for the
 * life of the process, so the exact count of four in the first test holds only while nothing else
 * in this program registers a type before it. The error handler is shared too, and is put back
 * after use.
 */
#include "host/object.h"

#include <gtest/gtest.h>

#include <string>

namespace {

struct Base : host::Object {};
struct Derived : Base {};
struct Other : host::Object {};
// Kept out of the registry on purpose, to show what lookups and derived registrations do with an
// unknown type.
struct Unregistered : host::Object {};
struct Orphan : Unregistered {};

// Counts destructions, so the collector's ownership can be seen.
struct Counted : host::Object {
  explicit Counted(int* deaths) : deaths(deaths) {}
  ~Counted() override { ++*deaths; }
  // Borrowed from the test; the destructor writes through it, so the counter must outlive the
  // object.
  int* deaths;
};

std::string last_error;
// Returns instead of exiting, which lets the test go on after the error is raised.
void KeepError(const std::string& message) { last_error = message; }

TEST(HostObject, TypesKeepTheirRegistrationOrderAndBases) {
  const host::TypeRecord* base = host::RegisterType<Base>("Base");
  const host::TypeRecord* derived = host::RegisterType<Derived, Base>("Derived");
  const host::TypeRecord* other = host::RegisterType<Other>("Other");
  ASSERT_NE(base, nullptr);
  ASSERT_NE(derived, nullptr);
  ASSERT_NE(other, nullptr);

  // Registering again changes nothing; a base that was never registered
  // refuses the type.
  EXPECT_EQ((host::RegisterType<Derived, Base>("Again")), derived);
  // The extra parentheses keep the comma between template arguments from splitting the macro's
  // argument.
  EXPECT_EQ((host::RegisterType<Orphan, Unregistered>("Orphan")), nullptr);

  const auto& types = host::RegisteredTypes();
  ASSERT_EQ(types.size(), 4u);  // the object type, then the three in order
  EXPECT_EQ(types[0], host::ObjectType());
  EXPECT_EQ(types[1]->name, "Base");
  EXPECT_EQ(types[2]->name, "Derived");
  EXPECT_EQ(types[3]->name, "Other");
  for (int i = 0; i < 4; ++i) EXPECT_EQ(types[i]->order, i);

  EXPECT_EQ(derived->base, base);
  // Base was registered without naming a base, so it hangs directly under the object type.
  EXPECT_EQ(base->base, host::ObjectType());
  EXPECT_TRUE(derived->Extends(base));
  EXPECT_TRUE(derived->Extends(host::ObjectType()));
  EXPECT_FALSE(base->Extends(derived));
  EXPECT_FALSE(other->Extends(base));

  Derived d;
  Unregistered u;
  EXPECT_EQ(host::TypeOf(&d), derived);
  // An unregistered type gives null, not the record of its nearest registered ancestor.
  EXPECT_EQ(host::TypeOf(&u), nullptr);
  EXPECT_EQ(host::TypeOf(nullptr), nullptr);
}

TEST(HostObject, CastsGiveNullWhenTheObjectIsNotOfTheType) {
  Derived d;
  Other o;
  // Starting from a plain Object pointer makes the casts depend on what the object really is.
  host::Object* as_object = &d;
  EXPECT_EQ(host::Cast<Base>(as_object), &d);
  EXPECT_EQ(host::Cast<Derived>(as_object), &d);
  EXPECT_EQ(host::Cast<Other>(as_object), nullptr);
  EXPECT_EQ(host::Cast<Derived>(static_cast<host::Object*>(&o)), nullptr);
  EXPECT_EQ(host::Cast<Base>(static_cast<host::Object*>(host::Null)), nullptr);
}

TEST(HostObject, TheCollectorOwnsWhatItMakesUntilReleased) {
  int deaths = 0;
  // Objects may already be alive, so later counts are compared with this one.
  const size_t before = host::LiveObjects();
  Counted* a = host::New<Counted>(&deaths);
  Counted* b = host::New<Counted>(&deaths);
  EXPECT_EQ(host::LiveObjects(), before + 2);

  host::Release(a);
  EXPECT_EQ(deaths, 1);
  // Releasing again, releasing null or an object the collector does not own
  // does nothing.
  host::Release(a);
  host::Release(nullptr);
  Counted local(&deaths);
  host::Release(&local);
  EXPECT_EQ(deaths, 1);
  EXPECT_EQ(host::LiveObjects(), before + 1);

  host::Release(b);
  // Only a and b count here: local adds its own destruction when the scope ends, after this check.
  EXPECT_EQ(deaths, 2);
  EXPECT_EQ(host::LiveObjects(), before);
}

TEST(HostObject, AbstractMethodPrintsItsLineAndRaisesTheError) {
  host::ErrorHandler old = host::SetErrorHandler(KeepError);
  testing::internal::CaptureStdout();
  host::AbstractMethodError("CopyEntity");
  EXPECT_EQ(testing::internal::GetCapturedStdout(), "Abstract method called : CopyEntity\n");
  EXPECT_EQ(last_error, "Abstract method called : CopyEntity");
  host::SetErrorHandler(old);
}

TEST(HostObjectDeathTest, AnUnhandledRuntimeErrorEndsTheProgram) {
  // The statement runs in a child process, and the pattern is matched against its stderr, not the
  // stdout captured above.
  EXPECT_EXIT(host::AbstractMethodError("Update"), testing::ExitedWithCode(1),
              "Abstract method called : Update");
}

}  // namespace
